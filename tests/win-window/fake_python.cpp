// Stands in for runtime/python/python.exe beside marlowix.exe under Wine.
// Invoked as: python.exe -m uvicorn server.app:app --host 127.0.0.1 --port PORT
// What it does is read from "mode.txt" beside it: "serve" (default) answers every
// connection with a healthy /health reply until it is terminated; "exit1" ends at
// once with exit code 1; "stderr1" writes a Python traceback to standard error,
// then ends with exit code 1. Each start appends its arguments to "starts.txt",
// and writes its QUARN_LOGIN_PROFILE and QUARN_TOKEN to "env.txt".
#include <winsock2.h>
#include <ws2tcpip.h>

#include <fstream>
#include <string>
#include <string_view>

namespace {

std::string own_dir() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path, n);
  return p.substr(0, p.find_last_of("\\/"));
}

} // namespace

int main(int argc, char** argv) {
  const std::string dir = own_dir();
  std::string mode = "serve";
  std::ifstream(dir + "\\mode.txt") >> mode;
  int port = 0;
  {
    std::ofstream log(dir + "\\starts.txt", std::ios::app | std::ios::binary);
    for (int i = 1; i < argc; ++i) {
      log << (i > 1 ? " " : "") << argv[i];
      if (std::string(argv[i]) == "--port" && i + 1 < argc)
        port = std::stoi(argv[i + 1]);
    }
    log << "\n";
  }
  {
    std::ofstream env(dir + "\\env.txt", std::ios::binary);
    for (const char* name : {"QUARN_LOGIN_PROFILE", "QUARN_TOKEN"}) {
      char value[4096] = "";
      const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
      env << name << "=" << std::string_view(value, n < sizeof value ? n : 0) << "\n";
    }
  }
  if (mode == "exit1")
    return 1;
  if (mode == "stderr1") {
    static const char kTraceback[] = "Traceback (most recent call last):\r\n"
                                     "  File \"server\\app.py\", line 3, in <module>\r\n"
                                     "RuntimeError: no database\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kTraceback, sizeof kTraceback - 1, &written, nullptr);
    return 1;
  }

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0 || port <= 0)
    return 2;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 16) != 0)
    return 3;
  static const char kReply[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                               "Content-Length: 16\r\nConnection: close\r\n\r\n"
                               "{\"status\": \"ok\"}";
  for (;;) {
    SOCKET peer = accept(listener, nullptr, nullptr);
    if (peer == INVALID_SOCKET)
      continue;
    char buf[1024];
    std::string request;
    DWORD timeout = 2000;
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
               sizeof timeout);
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int got = recv(peer, buf, sizeof buf, 0);
      if (got <= 0)
        break;
      request.append(buf, static_cast<std::size_t>(got));
    }
    send(peer, kReply, sizeof kReply - 1, 0);
    shutdown(peer, SD_SEND);
    closesocket(peer);
  }
}
