// keld-mcp-driver: one `keld mcp` session making N get_identity calls one after another, each
// waiting for its reply, as an agent does; fails unless every call succeeds.
//
//   keld-mcp-driver KELD N IDENTITY_ID
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Sends one line and reads the reply line; false when the reply is missing or not `want`.
bool Exchange(FILE* to, FILE* from, const std::string& line, const std::string& want) {
  std::fputs(line.c_str(), to);
  std::fputc('\n', to);
  std::fflush(to);
  char* reply = nullptr;
  std::size_t cap = 0;
  bool ok = getline(&reply, &cap, from) > 0 && std::string(reply).find(want) != std::string::npos;
  if (!ok) {
    std::fprintf(stderr, "keld-mcp-driver: unexpected reply: %s\n", reply ? reply : "(none)");
  }
  std::free(reply);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: keld-mcp-driver KELD N IDENTITY_ID\n");
    return 2;
  }
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) {
    return 1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(in[1]);
    close(out[0]);
    execl(argv[1], argv[1], "mcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  FILE* to = fdopen(in[1], "w");
  FILE* from = fdopen(out[0], "r");
  bool ok = Exchange(to, from,
                     R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{)"
                     R"("protocolVersion":"2025-11-25","capabilities":{},)"
                     R"("clientInfo":{"name":"bench","version":"1"}}})",
                     R"("protocolVersion")");
  std::fputs(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
             "\n",
             to);
  const int n = std::atoi(argv[2]);
  for (int i = 1; ok && i <= n; ++i) {
    ok = Exchange(to, from,
                  R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                      R"(,"method":"tools/call","params":{"name":"get_identity",)"
                      R"("arguments":{"identity_id":")" +
                      std::string(argv[3]) + R"("}}})",
                  R"("isError":false)");
  }
  std::fclose(to);
  int status = 0;
  waitpid(pid, &status, 0);
  std::fclose(from);
  return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
