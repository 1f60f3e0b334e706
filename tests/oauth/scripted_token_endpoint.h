// A token endpoint played from a script, linked in place of the system's
// HTTPS: each request takes the next answer of the list (an answer beyond
// it is a connection that fails), and every form posted is kept, with the
// URL it went to.
#pragma once

#include <string>
#include <vector>

struct TokenEndpointAnswer {
    int result;  // what postForm gives: TOKEN_ISSUED for an answer that came
    int status;
    std::string body;
};

// The answer of status 200 with that JSON body.
TokenEndpointAnswer tokenAnswer(const std::string& json);
// An answer of status 400 with {"error": code}.
TokenEndpointAnswer tokenError(const std::string& code);

struct TokenEndpointRequest {
    std::string url;  // scheme, host, port and path as the request went
    std::string form;
};

void scriptTokenEndpoint(const std::vector<TokenEndpointAnswer>& answers);
std::vector<TokenEndpointRequest> tokenEndpointRequests();
