/*
 * Answers postForm from a scripted list in file-wide state instead of over the network.
 * scriptTokenEndpoint starts each scenario: it sets the list, rewinds it and forgets earlier
 * requests. Each postForm then records its form and takes at most one answer. One mutex guards it
 * all, so a test can read the requests while another thread posts.
 */
#include "tests/oauth/scripted_token_endpoint.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "oauth/https_post.h"
#include "oauth/token_client.h"

namespace {

std::mutex lock;
std::vector<TokenEndpointAnswer> script;
size_t next;
std::vector<TokenEndpointRequest> requests;

}  // namespace

TokenEndpointAnswer tokenAnswer(const std::string& json)
{
    return {TOKEN_ISSUED, 200, json};
}

TokenEndpointAnswer tokenError(const std::string& code)
{
    return {TOKEN_ISSUED, 400, "{\"error\":\"" + code + "\"}"};
}

void scriptTokenEndpoint(const std::vector<TokenEndpointAnswer>& answers)
{
    std::lock_guard<std::mutex> guard(lock);
    script = answers;
    next = 0;
    requests.clear();
}

std::vector<TokenEndpointRequest> tokenEndpointRequests()
{
    std::lock_guard<std::mutex> guard(lock);
    return requests;
}

int postForm(const EndpointUrl& endpoint, const char* form, char* body, int size, int* bodyLength, int* httpStatus,
             int* certificateFailure)
{
    std::lock_guard<std::mutex> guard(lock);
    char url[1024];
    snprintf(url, sizeof url, "%s://%s:%u%s", endpoint.secure ? "https" : "http", endpoint.host,
             (unsigned)endpoint.port, endpoint.path);
    requests.push_back({url, form});
    body[0] = '\0';
    *bodyLength = 0;
    *httpStatus = 0;
    *certificateFailure = 0;
    // The request is recorded by now, so one beyond the script still counts in
    // tokenEndpointRequests.
    if (next >= script.size()) return TOKEN_NO_CONNECTION;
    const TokenEndpointAnswer& answer = script[next++];
    if (answer.result != TOKEN_ISSUED) return answer.result;
    // One byte is kept for the terminating null: with size 16, a body of 15 bytes fits and 16 do
    // not.
    if ((int)answer.body.size() > size - 1) return TOKEN_BAD_ANSWER;
    memcpy(body, answer.body.data(), answer.body.size());
    body[answer.body.size()] = '\0';
    *bodyLength = (int)answer.body.size();
    *httpStatus = answer.status;
    return TOKEN_ISSUED;
}
