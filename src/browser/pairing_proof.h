// The pairing proof of the browser bridge. Neither side ever sends the pairing token: each proves that it
// holds it with a keyed hash (HMAC-SHA256, keyed by the token's bytes) over both sides' fresh nonces and a
// label naming the side that proves, so a proof is good for one exchange and one direction only.
//
//   extension -> program  {"type":"hello","nonce":Ne}
//   program -> extension  {"type":"challenge","nonce":Np,"proof":proof(program, Ne, Np)}
//   extension -> program  {"type":"proof","proof":proof(extension, Ne, Np)}     only when the program's
//                                                                                proof was right
//   program -> extension  {"type":"welcome",...}, or {"type":"error","message":"invalid pairing token"}
//
// Nonces are 32 random bytes and proofs 32 bytes of HMAC, both written as 64 lowercase hex digits. The hashed
// message is the label, a line feed, Ne, a line feed and Np.
#pragma once

#include <string>
#include <string_view>

namespace kivo {

// Which side a proof comes from; each has its own label in the hashed message.
enum class PairingSide { program, extension };

// The labels: "kivo bridge pairing: program" and "kivo bridge pairing: extension".
std::string_view pairing_label(PairingSide side);

// 32 fresh random bytes as 64 lowercase hex digits.
std::string new_pairing_nonce();

// Whether `text` is a nonce as both sides write it: exactly 64 lowercase hex digits.
bool is_pairing_nonce(std::string_view text);

// The proof of `side` for the exchange of the two nonces, as 64 lowercase hex digits.
std::string pairing_proof(std::string_view token, PairingSide side, std::string_view extension_nonce,
                          std::string_view program_nonce);

// Whether `given` is the proof of `side` for this exchange: never with an empty token or a malformed nonce;
// the comparison takes the same time wherever the texts differ.
bool pairing_proof_matches(std::string_view token, PairingSide side, std::string_view extension_nonce,
                           std::string_view program_nonce, std::string_view given);

}  // namespace kivo
