/*
 * Runs a Python server for as long as a DevCrew object lives. The constructor makes the
 * certificates, starts the child and waits for the one line of JSON that names its ports; the
 * destructor closes the child's stdin and waits for it to go. The calls that script, reset or
 * inspect the server go through control(), which uses the plain HTTP port.
 */
#pragma once
// The development crew centre (tools/devcrew) as a child process with a fresh
// test CA, and a small client of its control endpoint. Used by the tests and the bench.
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "acars/common/json.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

namespace acars::crewcentre::test {

// One devcrew process: HTTP and HTTPS on loopback.
class DevCrew {
 public:
  DevCrew() {
    std::string certs = std::string(ACARS_SOURCE_DIR) + "/tools/devcrew/make_certs.sh";
    std::string cmd = "'" + certs + "' '" + dir_ + "' crew.norvane.app";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_certs.sh failed");

    int in[2], out[2];
    // Close-on-exec keeps these pipe ends out of the new program; the dup2 copies do not carry the
    // flag. Were the child to hold the write end of its own stdin, closing stdin_ would never give
    // it an end of file.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::string script = std::string(ACARS_SOURCE_DIR) + "/tools/devcrew/devcrew.py";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl("/usr/bin/python3", "python3", script.c_str(), "--cert-dir", dir_.c_str(),
            "--exit-on-stdin-eof", static_cast<char*>(nullptr));
      // _exit skips the exit handlers and the buffered output that fork copied from the parent.
      _exit(127);
    }
    close(in[0]);
    // The parent must drop its copy of the write end, or the read below would hang if the child
    // died before printing.
    close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    Json ports = parse_json(line);
    http_port_ = static_cast<int>(ports.at("http").get<int>());
    https_port_ = static_cast<int>(ports.at("https").get<int>());
  }
  ~DevCrew() {
    // End of file on stdin is the server's signal to stop, so this comes before the wait.
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      // Waits up to 50 x 20 ms, one second, before killing.
      for (int i = 0; i < 50; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          // Marks the child as reaped, so the kill below cannot hit a reused process id.
          pid_ = 0;
          break;
        }
        usleep(20000);
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
  }
  DevCrew(const DevCrew&) = delete;
  DevCrew& operator=(const DevCrew&) = delete;

  int http_port() const { return http_port_; }
  int https_port() const { return https_port_; }
  std::string ca_file() const { return dir_ + "/ca.pem"; }
  std::string https_base() const { return "https://127.0.0.1:" + std::to_string(https_port_); }
  std::string http_base() const { return "http://127.0.0.1:" + std::to_string(http_port_); }

  // A control call over plain HTTP; the decoded answer.
  Json control(const std::string& method, const std::string& name,
               const Json& body = nullptr) const {
    CURL* h = curl_easy_init();
    std::string url = http_base() + "/_control/" + name;
    std::string text = body.is_null() ? std::string() : to_text(body);
    std::string got;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.is_null()) {
      // libcurl keeps this pointer without copying, so text has to live until the transfer ends.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, text.c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
    }
    // The unary plus makes the lambda a plain function pointer, which a variadic C call needs.
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
          static_cast<std::string*>(u)->append(d, s * n);
          return s * n;
        });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
    CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    // Transport failures throw; an HTTP error status does not, and its body is decoded like any
    // other.
    if (rc != CURLE_OK) throw std::runtime_error("control call failed");
    return parse_json(got);
  }
  void reset() const { control("POST", "reset", Json::object()); }
  // Scripts the next `times` matching requests (-1: all).
  void script(const Json& match, const Json& action, int times = 1) const {
    control("POST", "script", Json{{"match", match}, {"times", times}, {"action", action}});
  }
  Json requests() const { return control("GET", "requests"); }
  // The requests received with `method` for `path` (without its query), oldest first.
  Json requests_to(const std::string& method, const std::string& path) const {
    Json found = Json::array();
    for (const Json& r : requests())
      if (r["method"] == method && r["path"] == path) found.push_back(r);
    return found;
  }
  Json last_request() const {
    Json all = requests();
    if (all.empty()) throw std::runtime_error("no request recorded");
    return all.back();
  }
  void set_state(const Json& changes) const { control("POST", "state", changes); }
  Json state() const { return control("GET", "state"); }

 private:
  // Declared before dir_, which reads it: members are initialised in this order.
  acars::test::TempDir tmp_{"devcrew"};
  std::string dir_ = tmp_.path().string();
  pid_t pid_ = 0;
  int stdin_ = -1;
  int http_port_ = 0;
  int https_port_ = 0;
};

}  // namespace acars::crewcentre::test
