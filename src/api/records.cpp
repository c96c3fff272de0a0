// The reader of every record of records.h and the list reader of the identity list, instantiated
// here once for every file that reads them (see json/reader_impl.h).
#include "api/records.h"

#include "json/list_stream_impl.h"
#include "json/reader_impl.h"

namespace keld {
// Each line here pairs with an `extern template` line in records.h, which keeps including files
// from instantiating the reader themselves. A record declared there but left out here compiles and
// then fails at link time with an undefined symbol, so add or remove both lines together. The
// first parameter's type alone picks the instantiation, by deduction.
template Status json::detail::ReadText(api::PersonaAddress&, std::string_view, bool);
template Status json::detail::ReadText(api::Persona&, std::string_view, bool);
template Status json::detail::ReadText(api::Identity&, std::string_view, bool);
// A derived record needs its own line: deduction takes the exact type, and the reader for
// `Identity` knows nothing of `messageCount`, which only `IdentityDetail::Fields()` adds.
template Status json::detail::ReadText(api::IdentityDetail&, std::string_view, bool);
template Status json::detail::ReadText(api::Message&, std::string_view, bool);
template Status json::detail::ReadText(api::MessageFull&, std::string_view, bool);
template Status json::detail::ReadText(api::WaitResult&, std::string_view, bool);
template Status json::detail::ReadText(api::VerificationMatch&, std::string_view, bool);
template Status json::detail::ReadText(api::VerifySource&, std::string_view, bool);
template Status json::detail::ReadText(api::VerificationResult&, std::string_view, bool);
template Status json::detail::ReadText(api::AccountUser&, std::string_view, bool);
template Status json::detail::ReadText(api::AccountAPIKeys&, std::string_view, bool);
template Status json::detail::ReadText(api::AccountRateLimit&, std::string_view, bool);
template Status json::detail::ReadText(api::AccountAgents&, std::string_view, bool);
template Status json::detail::ReadText(api::AccountPlan&, std::string_view, bool);
template Status json::detail::ReadText(api::AccountResponse&, std::string_view, bool);
template Status json::detail::ReadText(api::ExtendResult&, std::string_view, bool);
// Request bodies get readers too, not only replies; the same holds for `CreateParams` and
// `TokenRequest` below.
template Status json::detail::ReadText(api::ExtendParams&, std::string_view, bool);
template Status json::detail::ReadText(api::CreateParams&, std::string_view, bool);
template Status json::detail::ReadText(api::IdentityList&, std::string_view, bool);
template Status json::detail::ReadText(api::MessageList&, std::string_view, bool);
template Status json::detail::ReadText(api::ErrorBody&, std::string_view, bool);
template Status json::detail::ReadText(api::DeviceAuthorization&, std::string_view, bool);
template Status json::detail::ReadText(api::TokenRequest&, std::string_view, bool);
template Status json::detail::ReadText(api::DeviceToken&, std::string_view, bool);
// Instantiating the class emits its member functions too, so their definitions must be visible by
// this point, hence the include of list_stream_impl.h above. `MessageList` has no such line and
// gets only a `ReadText`.
template class json::ListReader<api::IdentityList, api::Identity>;
}  // namespace keld
