// kivo-fake-backend: the fake backend as a program, for manual runs of kivo.
//
//   kivo-fake-backend [--port N] [--data FILE] [--script FILE] [--release FILE]
//                     [--upstream URL [--upstream-model NAME]]
//
// Prints the port it listens on as the first line of its output and, as the second, a token pair it has
// issued ({"access_token", "refresh_token"}, for a signed-in "tokens.json"); then serves until SIGINT or
// SIGTERM, or until the process that started it ends. Signing in through the browser works as well: its
// sign-in page sends the browser straight back, and the browser ends on a page saying sign-in is done.
// Without --script and --upstream, model calls are answered with a short reply saying that no model is
// connected and how to connect one.
// --data FILE: the SQLite file that keeps the account, the issued tokens, the memory and the conversations
//   from run to run (created when missing); without it they live as long as the process.
// --script FILE: a JSON array of scripted model replies, taken in order (once they are used up, model calls
//   fail with 500, unless --upstream is given), each one of
//   {"text": "..."}                                  a chat reply with this content
//   {"message": {...}}                               a chat reply with this message (tool calls)
//   {"stream": ["piece", ...], "done": true,         a streamed reply with these content pieces, optionally
//    "split": N, "reset_after": K}                   cut into chunks of N bytes and reset after K chunks
//   {"status": 500, "body": "..."}                   a raw reply
// each with an optional "endpoint": "chat" (default), "vision" or "transcription" (whose "text" is the
// transcript).
// --release FILE: the release document GET /version/latest answers with (a JSON object); without it the
//   answer is 204, no update.
// --upstream URL: model calls without a scripted reply go to this OpenAI-compatible base URL (for example
//   https://api.example.com/v1), with the key of KIVO_UPSTREAM_API_KEY and the model of --upstream-model.
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "support/fake_backend.h"

using kivo::Json;
using namespace kivo::testing;

namespace {

constexpr const char* kNoModelReply =
    "No model is connected to kivo's local backend, so I cannot answer yet. To connect one, start kivo "
    "with the address of an OpenAI-compatible model server (a llama.cpp server, Ollama or a hosted "
    "service): `kivo_MODEL_URL=http://127.0.0.1:8080/v1 scripts/run`, adding `kivo_MODEL_NAME` and "
    "`kivo_MODEL_KEY` when the server needs a model name or an API key.";

int usage() {
  std::fputs(
      "usage: kivo-fake-backend [--port N] [--data FILE] [--script FILE] [--release FILE] [--upstream URL]\n"
      "       [--upstream-model NAME] [--upstream-transcription-model NAME]\n",
      stderr);
  return 2;
}

bool load_script(const std::string& path, FakeBackend& backend) {
  std::ifstream file(path);
  if (!file) {
    std::fprintf(stderr, "kivo-fake-backend: cannot read %s\n", path.c_str());
    return false;
  }
  std::stringstream text;
  text << file.rdbuf();
  const Json script = Json::parse(text.str(), nullptr, false);
  if (!script.is_array()) {
    std::fprintf(stderr, "kivo-fake-backend: %s is not a JSON array\n", path.c_str());
    return false;
  }
  for (const Json& entry : script) {
    if (!entry.is_object()) continue;
    const std::string endpoint_name = entry.value("endpoint", "chat");
    const ModelEndpoint endpoint = endpoint_name == "vision"          ? ModelEndpoint::vision
                                   : endpoint_name == "transcription" ? ModelEndpoint::transcription
                                                                      : ModelEndpoint::chat;
    ModelReply reply;
    if (entry.contains("stream")) {
      std::vector<std::string> contents;
      for (const Json& piece : entry["stream"])
        contents.push_back(piece.get<std::string>());
      const std::string body = sse_body(contents, entry.value("done", true));
      StreamScript stream;
      const std::size_t split = entry.value("split", std::size_t{0});
      stream.pieces = split > 0 ? split_every(body, split) : split_at(body, {});
      if (entry.contains("reset_after")) stream.reset_after = entry["reset_after"].get<std::size_t>();
      reply = ModelReply::streamed(std::move(stream));
    } else if (entry.contains("message")) {
      reply = ModelReply::message(entry["message"]);
    } else if (entry.contains("status")) {
      const Json& body = entry.contains("body") ? entry["body"] : Json("");
      reply = ModelReply::raw(entry["status"].get<int>(),
                              body.is_string() ? body.get<std::string>() : body.dump());
    } else if (endpoint == ModelEndpoint::transcription) {
      reply = ModelReply::transcript(entry.value("text", ""));
    } else {
      reply = ModelReply::text(entry.value("text", ""));
    }
    backend.push_reply(endpoint, std::move(reply));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  FakeBackendOptions options;
  std::string script;
  std::string release;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--port") {
      options.port = std::atoi(value.c_str());
    } else if (arg == "--data") {
      options.database_path = value;
    } else if (arg == "--script") {
      script = value;
    } else if (arg == "--release") {
      release = value;
    } else if (arg == "--upstream") {
      options.upstream_url = value;
    } else if (arg == "--upstream-model") {
      options.upstream_model = value;
    } else if (arg == "--upstream-transcription-model") {
      options.upstream_transcription_model = value;
    } else {
      return usage();
    }
  }
  if (const char* key = std::getenv("KIVO_UPSTREAM_API_KEY")) options.upstream_api_key = key;
  if (script.empty()) options.no_model_reply = kNoModelReply;
  // A server left behind by a test or a script that was killed would hold its port: it ends with its parent.
  prctl(PR_SET_PDEATHSIG, SIGTERM);

  // Block the stop signals before any thread starts, then wait for one of them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    FakeBackend backend(options);
    if (!script.empty() && !load_script(script, backend)) return 1;
    if (!release.empty()) {
      std::ifstream file(release);
      std::stringstream text;
      text << file.rdbuf();
      const Json document = Json::parse(text.str(), nullptr, false);
      if (!file || !document.is_object()) {
        std::fprintf(stderr, "kivo-fake-backend: %s is not a JSON object\n", release.c_str());
        return 1;
      }
      backend.set_release(document);
    }
    const TokenPair pair = backend.issue_tokens();
    std::cout << backend.port() << '\n'
              << Json{{"access_token", pair.access_token}, {"refresh_token", pair.refresh_token}}.dump()
              << std::endl;
    std::fprintf(stderr, "[fake-backend] serving %s\n", backend.base_url().c_str());
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kivo-fake-backend: %s\n", e.what());
    return 1;
  }
  return 0;
}
