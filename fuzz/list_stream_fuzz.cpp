// The list reader that reads a reply while it arrives, against the whole-text reader.
// Input: one byte choosing the size of the pieces fed, one choosing the size of a batch, then the
// document. Property: streaming fails exactly when reading the whole text fails, and otherwise
// hands on the same items, opening the list once before them, and reports the same presence. The
// one allowed difference: a second member naming the list after the list was read. A syntax error
// names a byte offset inside the document, streamed or not.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "fuzz_util.h"
#include "json/list_stream.h"
#include "json/reader.h"
#include "json/writer.h"

namespace keld::fuzz {
namespace {

constexpr std::string_view kTwice = "invalid JSON: the list's member appears twice";

// A syntax error's text ends in " at byte offset N", with N inside the text (or at its end).
void NamesAnOffset(const Error& e, std::string_view text) {
  const std::string& t = e.text();
  if (!t.starts_with("invalid JSON: ") || t == kTwice) {
    return;
  }
  constexpr std::string_view kAt = " at byte offset ";
  const std::size_t at = t.rfind(kAt);
  Check(at != std::string::npos, "a syntax error names its byte offset", t);
  const std::string_view digits = std::string_view(t).substr(at + kAt.size());
  std::size_t offset = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), offset);
  Check(ec == std::errc{} && end == digits.data() + digits.size() && offset <= text.size(),
        "the byte offset lies within the document", t);
}

// Byte 0: the piece size, 0 for the whole text at once. Byte 1: the batch size in bytes, where
// 0 stands for the reader's own default.
void Differential(std::uint8_t piece_byte, std::uint8_t batch_byte, std::string_view text) {
  using api::Identity;
  using api::IdentityList;
  const std::size_t piece = piece_byte == 0 ? text.size() + 1 : piece_byte;
  const std::size_t batch =
      batch_byte == 0 ? json::ListReader<IdentityList, Identity>::kBatchBytes : batch_byte;

  int opens = 0;
  std::vector<Identity> items;
  json::ListReader<IdentityList, Identity> reader(
      &IdentityList::Identities, [&] { ++opens; },
      [&](std::vector<Identity>& got) {
        Check(opens == 1, "items come after the list opened, once");
        items.insert(items.end(), got.begin(), got.end());
      },
      batch);
  Result<bool> streamed = true;
  for (std::size_t at = 0; at < text.size() && streamed; at += piece) {
    if (auto st = reader.Feed(text.substr(at, piece)); !st) {
      streamed = std::unexpected(st.error());
    }
  }
  if (streamed) {
    streamed = reader.Finish();
  }
  Check(opens <= 1, "the list opens at most once");

  auto whole = json::Read<IdentityList>(text);
  if (!whole) {
    NamesAnOffset(whole.error(), text);
    if (!streamed) {
      NamesAnOffset(streamed.error(), text);
    }
    Check(!streamed, "streaming fails where the whole reading fails", whole.error().text());
    return;
  }
  if (!streamed) {
    Check(streamed.error().text() == kTwice, "streaming reads what the whole reading reads",
          streamed.error().text());
    return;
  }
  const bool present = whole->Identities.has_value();
  Check(*streamed == present, "the same presence of the list");
  Check(opens == (present ? 1 : 0), "the list opens exactly when present");
  std::string want =
      json::Write(whole->Identities.value_or(std::vector<Identity>{}), json::Layout::kCompact);
  std::string got = json::Write(items, json::Layout::kCompact);
  Check(got == want, "the same items in the same order", got + "\nwanted\n" + want);
}

}  // namespace
}  // namespace keld::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  keld::fuzz::Differential(data[0], data[1], text);
  return 0;
}
