// One HTTP exchange from a test thread: sends a request with the kivo HTTP client and reads the whole reply.
#pragma once

#include <optional>
#include <string>

#include "http/http_client.h"
#include "support/async.h"

namespace kivo::testing {

struct HttpExchange {
  int status = 0;
  HttpHeaders headers;
  std::string body;
  std::string error;  // the transport failure, if any
  std::optional<std::string> header(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return std::tolower(a) == std::tolower(b);
          }))
        found = value;
    }
    return found;
  }
};

inline Task<HttpExchange> http_exchange_task(HttpRequest request, HttpTimeouts timeouts) {
  auto client = HttpClient::create(timeouts);
  if (!client) co_return HttpExchange{0, {}, {}, client.error().message()};
  auto response = co_await std::move(*client).send(std::move(request));
  if (!response) co_return HttpExchange{0, {}, {}, response.error().message()};
  HttpExchange out;
  out.status = response->status();
  out.headers = response->headers();
  auto body = co_await response->read_all();
  if (body) {
    out.body = std::move(*body);
  } else {
    out.error = body.error().message();
  }
  co_return out;
}

inline HttpExchange http_exchange(Runtime& runtime, HttpRequest request, HttpTimeouts timeouts = {}) {
  return run_task(runtime, http_exchange_task(std::move(request), timeouts));
}

// A request with an optional bearer token and an optional JSON body.
inline HttpRequest http_request(HttpMethod method, std::string url, std::string bearer = {},
                                std::optional<std::string> json_body = std::nullopt) {
  HttpRequest request;
  request.method = method;
  request.url = std::move(url);
  if (!bearer.empty()) request.headers.emplace_back("Authorization", "Bearer " + bearer);
  if (json_body) {
    request.body = std::move(*json_body);
    request.headers.emplace_back("Content-Type", "application/json");
  }
  return request;
}

}  // namespace kivo::testing
