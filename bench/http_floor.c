/* keld-http-floor: the floor of the sandbox's keep-alive figure on this machine. One thread, epoll,
   and for every request head that arrives the same fixed reply (the size of the sandbox's account
   reply): no parsing, no routing, no allocation. bench/sandbox times it beside the sandbox with the
   same load client, so the figure shows what the kernel and the client cost alone. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
static const char body[] =
    "{\"user\":{\"email\":\"you@keld-sandbox.test\",\"tier\":\"sandbox\",\"status\":\"active\"},"
    "\"apiKeys\":{\"count\":1,\"max\":5,\"remaining\":4},\"rateLimit\":{\"requestsPerMinute\":600},"
    "\"agents\":{\"active\":0,\"max\":100,\"remaining\":100},\"plan\":{\"maxInboxes\":100,"
    "\"inboxDurationMinutes\":60,\"webhooks\":false,\"agentIdentities\":true,"
    "\"agentWaitTimeoutSeconds\":300}}";
int main(void) {
  char reply[1024];
  int rn =
      snprintf(reply, sizeof reply,
               "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\nContent-Type: application/json\r\n\r\n%s",
               strlen(body), body);
  int ls = socket(AF_INET, SOCK_STREAM, 0), one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = {0};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(ls, (struct sockaddr*)&a, sizeof a);
  listen(ls, 128);
  socklen_t l = sizeof a;
  getsockname(ls, (struct sockaddr*)&a, &l);
  printf("listening on http://127.0.0.1:%d\n", ntohs(a.sin_port));
  fflush(stdout);
  int ep = epoll_create1(0);
  struct epoll_event ev = {EPOLLIN, {.fd = ls}};
  epoll_ctl(ep, EPOLL_CTL_ADD, ls, &ev);
  static char buf[65536];
  static int matched[65536]; /* per descriptor: bytes of "\r\n\r\n" matched so far */
  struct epoll_event evs[64];
  for (;;) {
    int n = epoll_wait(ep, evs, 64, -1);
    for (int i = 0; i < n; ++i) {
      int fd = evs[i].data.fd;
      if (fd == ls) {
        int c = accept(ls, 0, 0);
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        struct epoll_event e = {EPOLLIN, {.fd = c}};
        epoll_ctl(ep, EPOLL_CTL_ADD, c, &e);
        matched[c] = 0;
        continue;
      }
      ssize_t got = recv(fd, buf, sizeof buf, 0);
      if (got <= 0) {
        close(fd);
        continue;
      }
      int reqs = 0;
      static const char end[] = "\r\n\r\n";
      for (ssize_t k = 0; k < got; ++k) {
        if (buf[k] == end[matched[fd]]) {
          if (++matched[fd] == 4) {
            ++reqs;
            matched[fd] = 0;
          }
        } else
          matched[fd] = buf[k] == '\r';
      }
      for (int r = 0; r < reqs; ++r) send(fd, reply, rn, MSG_NOSIGNAL);
    }
  }
}
