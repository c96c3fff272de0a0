/*
 * Sends one mail to a sandbox over HTTP and reads back the stored message. Every failure, from a
 * bad URL to an unreadable reply, comes back as an error value with its own wording.
 */
#include "sandbox/deliver.h"

#include <httplib.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace keld::sandbox {

Result<api::Message> SendMail(std::string_view url, const Delivery& mail) {
  std::string root(url);
  while (root.ends_with("/")) {
    root.pop_back();
  }
  if (root.ends_with("/api")) {
    root.resize(root.size() - 4);  // the base URL keld uses works too
  }
  httplib::Client client(root);
  if (!client.is_valid()) {
    return Fail("invalid URL \"" + std::string(url) + "\"");
  }
  client.set_connection_timeout(5);
  auto res = client.Post("/sandbox/deliver", json::Write(mail, json::Layout::kCompact),
                         "application/json");
  if (!res) {
    if (res.error() == httplib::Error::Connection) {
      return Fail("request failed: cannot connect to " + root);
    }
    return Fail("request failed: " + httplib::to_string(res.error()));
  }
  if (res->status >= 400) {
    auto body = json::Read<api::ErrorBody>(res->body);
    std::string status = "HTTP " + std::to_string(res->status);
    // The server's own message is preferred; a body that does not parse or has no message leaves
    // just "HTTP 404" or the like.
    if (body && !body->Message.empty()) {
      return Fail(body->Message + " (" + status + ")");
    }
    return Fail(status);
  }
  auto message = json::Read<api::Message>(res->body);
  if (!message) {
    return Fail("invalid reply", message.error());
  }
  return message;
}

}  // namespace keld::sandbox
