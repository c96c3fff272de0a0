// The JSON reader on arbitrary text, into every wire record and the configuration record.
// Properties: whatever a record holds after reading (also after a failed reading, which fills what
// it can), the writer's text of it, compact and indented, reads back to the same record. The
// mending pass takes unchanged what simdjson takes; what it mends, simdjson then takes, and mending
// that again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/api_error.h"
#include "api/records.h"
#include "config/config.h"
#include "fuzz_util.h"
#include "json/reader_impl.h"
#include "json/writer.h"

namespace keld::fuzz {
namespace {

template <class T>
void RoundTrip(std::string_view text) {
  T read{};
  (void)json::ReadInto(read, text);
  for (json::Layout layout : {json::Layout::kCompact, json::Layout::kIndented}) {
    std::string written = json::Write(read, layout);
    Check(WellFormedUTF8(written), "the writer's text is UTF-8", written);
    T again{};
    auto st = json::ReadInto(again, written);
    Check(st.has_value(), "the writer's text reads back", written);
    Check(Same(read, again), "the writer's text reads back to the same record", written);
  }
}

void MendAgreesWithSimdjson(std::string_view text) {
  static simdjson::dom::parser parser;
  const bool taken = parser.parse(text.data(), text.size()).error() == simdjson::SUCCESS;
  auto mended = json::detail::Mend(text);
  if (taken) {
    Check(mended.has_value() && mended->text.empty(), "JSON simdjson takes is taken unchanged");
    return;
  }
  if (!mended) {
    Check(mended.error().offset <= text.size(), "a syntax error lies within the text",
          mended.error().ToError().text());
    return;
  }
  Check(!mended->text.empty(), "JSON simdjson refuses is mended or refused");
  Check(parser.parse(mended->text).error() == simdjson::SUCCESS, "simdjson takes the mended text",
        mended->text);
  Check(WellFormedUTF8(mended->text), "the mended text is UTF-8", mended->text);
  auto again = json::detail::Mend(mended->text);
  Check(again.has_value() && again->text.empty(), "mending is done in one pass", mended->text);
}

template <class... T>
void RoundTripAll(std::string_view text) {
  (RoundTrip<T>(text), ...);
}

}  // namespace
}  // namespace keld::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keld::api;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  keld::fuzz::MendAgreesWithSimdjson(text);
  keld::fuzz::RoundTripAll<Identity, IdentityDetail, Persona, PersonaAddress, Message, MessageFull,
                           WaitResult, VerificationResult, VerificationMatch, VerifySource,
                           AccountResponse, ExtendResult, CreateParams, IdentityList, MessageList,
                           APIError, keld::config::Config>(text);
  return 0;
}
