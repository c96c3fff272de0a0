// The configuration loader on arbitrary file contents, in a home directory of its own.
// Properties: Load never fails on what it finds; each key's value as Get shows it matches the
// loaded record; what Save writes, Load reads back to the same record.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config.h"
#include "fuzz_util.h"

namespace {

std::string g_home;

void RemoveHome() {
  std::error_code ec;
  std::filesystem::remove_all(g_home, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Memory-backed when available: every input is one write and one save.
  std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  std::string tmpl = base + "/keld-fuzz-home-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::abort();
  }
  g_home = tmpl;
  std::filesystem::create_directories(g_home + "/.config/keld");
  setenv("HOME", g_home.c_str(), 1);
  std::atexit(RemoveHome);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using keld::fuzz::Check;
  namespace config = keld::config;
  const std::string path = g_home + "/.config/keld/config.json";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  config::Config loaded = config::Load();

  auto get = [](std::string_view key) {
    auto v = config::Get(key);
    Check(v.has_value(), "Get of a known key never fails");
    return *v;
  };
  Check(get("api_key") == loaded.APIKey, "api_key");
  Check(get("api_url") ==
            (loaded.APIURL.empty() ? std::string(config::kDefaultAPIURL) : loaded.APIURL),
        "api_url");
  Check(get("defaults.persona") == (loaded.Defaults.Persona ? "true" : "false"),
        "defaults.persona");
  Check(get("defaults.country") == loaded.Defaults.Country, "defaults.country");
  Check(get("defaults.gender") == loaded.Defaults.Gender, "defaults.gender");

  auto saved = config::Save(loaded);
  Check(saved.has_value(), "Save into a writable home", saved ? "" : saved.error().text());
  Check(keld::fuzz::Same(config::Load(), loaded), "what Save writes, Load reads back");
  return 0;
}
