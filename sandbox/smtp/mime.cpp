#include "sandbox/smtp/mime.h"

#include <gmime/gmime.h>
#include <iconv.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>

namespace keld::sandbox::smtp {
namespace {

// Nested multiparts deeper than this are left unread: no real mail goes near it.
constexpr int kMaxDepth = 32;

// Owns one reference to a GObject.
template <class T>
struct Ref {
  T* p = nullptr;
  explicit Ref(T* q) : p(q) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p) g_object_unref(p);
  }
};

// Owns a string GLib allocated.
struct GChars {
  char* p = nullptr;
  explicit GChars(char* q) : p(q) {}
  GChars(const GChars&) = delete;
  GChars& operator=(const GChars&) = delete;
  ~GChars() { g_free(p); }
};

// Valid UTF-8, each invalid byte replaced by U+FFFD.
std::string ValidUTF8(const char* s, gssize len = -1) {
  if (!s) return {};
  GChars valid(g_utf8_make_valid(s, len));
  return valid.p;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string TypeOf(GMimeObject* part) {
  GMimeContentType* ct = g_mime_object_get_content_type(part);
  if (!ct) return "application/octet-stream";
  const char* type = g_mime_content_type_get_media_type(ct);
  const char* sub = g_mime_content_type_get_media_subtype(ct);
  return Lower(std::string(type ? type : "") + "/" + (sub ? sub : ""));
}

// `in` converted from `charset` to UTF-8, each byte the charset cannot read becoming U+FFFD
// (GMime's own charset filter would drop it); nullopt for a charset iconv does not know.
std::optional<std::string> ToUTF8(std::string_view in, const char* charset) {
  iconv_t cd = g_mime_iconv_open("UTF-8", charset);  // GMime knows the aliases mail uses
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.reserve(in.size() * 2);
  char* inp = const_cast<char*>(in.data());  // iconv's signature; it only reads
  std::size_t inleft = in.size();
  char buf[4096];
  for (;;) {
    char* outp = buf;
    std::size_t outleft = sizeof buf;
    std::size_t r = inleft > 0 ? iconv(cd, &inp, &inleft, &outp, &outleft)
                               : iconv(cd, nullptr, nullptr, &outp, &outleft);  // shift back
    int err = errno;
    out.append(buf, static_cast<std::size_t>(outp - buf));
    if (r != static_cast<std::size_t>(-1)) {
      if (inleft == 0) break;
      continue;
    }
    if (err == E2BIG) continue;
    if (inleft == 0) break;
    out += "\xEF\xBF\xBD";  // an invalid or cut-off sequence: one byte replaced, then on
    ++inp;
    --inleft;
  }
  g_mime_iconv_close(cd);
  return out;
}

// A text part's content, transfer encoding undone, in UTF-8 (stray bytes become U+FFFD).
std::string TextOf(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return {};
  Ref<GMimeStream> mem(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, mem.p);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.p));
  std::string_view raw(reinterpret_cast<const char*>(bytes->data), bytes->len);
  const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
  std::string cs = Lower(charset ? charset : "");
  if (!cs.empty() && cs != "utf-8" && cs != "utf8" && cs != "us-ascii" && cs != "ascii") {
    if (std::optional<std::string> converted = ToUTF8(raw, charset)) {
      return ValidUTF8(converted->data(), static_cast<gssize>(converted->size()));
    }
  }
  return ValidUTF8(raw.data(), static_cast<gssize>(raw.size()));
}

// The decoded size of a leaf part's content.
std::size_t DecodedSize(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return 0;
  Ref<GMimeStream> sink(g_mime_stream_null_new());
  g_mime_data_wrapper_write_to_stream(content, sink.p);
  return GMIME_STREAM_NULL(sink.p)->written;
}

void Walk(GMimeObject* part, int depth, Decoded& out) {
  if (!part || depth > kMaxDepth) return;
  if (GMIME_IS_MULTIPART(part)) {
    GMimeMultipart* multi = GMIME_MULTIPART(part);
    int n = g_mime_multipart_get_count(multi);
    for (int i = 0; i < n; ++i) Walk(g_mime_multipart_get_part(multi, i), depth + 1, out);
    return;
  }
  if (GMIME_IS_MESSAGE_PART(part)) {  // a forwarded mail: listed whole, its bodies are not ours
    out.attachments.push_back({"", TypeOf(part), 0});
    return;
  }
  if (!GMIME_IS_PART(part)) return;
  GMimePart* leaf = GMIME_PART(part);
  std::string type = TypeOf(part);
  bool attached = g_mime_part_is_attachment(leaf);
  if (!attached) {
    bool plain = type == "text/plain" && !out.has_text;
    bool html = type == "text/html" && !out.has_html;
    if (plain || html) {
      (plain ? out.text : out.html) = TextOf(leaf);
      (plain ? out.has_text : out.has_html) = true;
      return;
    }
  }
  const char* name = g_mime_part_get_filename(leaf);
  out.attachments.push_back({ValidUTF8(name), std::move(type), DecodedSize(leaf)});
}

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

}  // namespace

Decoded DecodeMime(std::string_view raw) {
  InitOnce();
  Decoded out;
  // The stream copies the bytes, so the message outlives nothing of `raw`.
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.p));
  Ref<GMimeMessage> message(g_mime_parser_construct_message(parser.p, nullptr));
  if (!message.p) return out;

  if (InternetAddressList* from = g_mime_message_get_from(message.p);
      from && internet_address_list_length(from) > 0) {
    InternetAddress* first = internet_address_list_get_address(from, 0);
    out.from_name = ValidUTF8(internet_address_get_name(first));
    if (INTERNET_ADDRESS_IS_MAILBOX(first)) {
      out.from = ValidUTF8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(first)));
    }
  }
  out.subject = ValidUTF8(g_mime_message_get_subject(message.p));
  out.message_id = ValidUTF8(g_mime_message_get_message_id(message.p));
  if (GDateTime* date = g_mime_message_get_date(message.p)) {
    GChars text(g_date_time_format_iso8601(date));
    out.date = ValidUTF8(text.p);
  }
  Walk(g_mime_message_get_mime_part(message.p), 0, out);
  return out;
}

sandbox::Delivery ToDelivery(const Decoded& mail, std::string to) {
  sandbox::Delivery d;
  d.To = std::move(to);
  d.From = mail.from;
  if (!mail.from_name.empty()) d.FromName = mail.from_name;
  d.Subject = mail.subject;
  if (mail.has_text) d.Text = mail.text;
  if (mail.has_html) d.HTML = mail.html;
  return d;
}

}  // namespace keld::sandbox::smtp
