// The JSON reader on arbitrary text, into every wire record and the configuration record.
// Property: whatever a record holds after reading (also after a failed reading, which fills what
// it can), the writer's text of it, compact and indented, reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/api_error.h"
#include "api/records.h"
#include "config/config.h"
#include "fuzz_util.h"
#include "json/reader.h"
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

template <class... T>
void RoundTripAll(std::string_view text) {
  (RoundTrip<T>(text), ...);
}

}  // namespace
}  // namespace keld::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keld::api;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  keld::fuzz::RoundTripAll<Identity, IdentityDetail, Persona, PersonaAddress, Message, MessageFull,
                           WaitResult, VerificationResult, VerificationMatch, VerifySource,
                           AccountResponse, ExtendResult, CreateParams, IdentityList, MessageList,
                           APIError, keld::config::Config>(text);
  return 0;
}
