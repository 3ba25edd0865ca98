#pragma once
// NTLM authentication over HTTP, client side: the negotiate message, the server's challenge,
// and the authenticate message with the NTLMv2 response.
#include <array>
#include <string>

namespace tavrin::ntlm {

// "DOMAIN\name" split into its domain and name; no backslash: an empty domain.
struct Identity {
    std::string domain;
    std::string user;
    std::string password;
    static Identity from(const std::string& user_text, const std::string& password);
};

struct Challenge {
    std::array<unsigned char, 8> server_challenge{};
    unsigned flags = 0;
    std::string target_info;  // the AV pairs, as sent
};

// The first message (its bytes, not yet base64).
std::string negotiate_message();
// Reads the server's challenge; Error when the bytes are not one.
Challenge parse_challenge(const std::string& bytes);
// The third message for the challenge.
std::string authenticate_message(const Identity& id, const Challenge& challenge);

// The pieces, exposed for their published test vectors.
std::string nt_owf_v2(const Identity& id);
// NTProofStr followed by the client's blob.
std::string nt_v2_response(const std::string& owf, const std::array<unsigned char, 8>& server_challenge,
                           const std::string& client_challenge, unsigned long long timestamp,
                           const std::string& target_info);
std::string lm_v2_response(const std::string& owf, const std::array<unsigned char, 8>& server_challenge,
                           const std::string& client_challenge);

}  // namespace tavrin::ntlm
