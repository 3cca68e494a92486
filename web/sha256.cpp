// SPDX-License-Identifier: GPL-2.0-or-later
// SHA-256 (FIPS 180-4) and HMAC (RFC 2104) over it: what makes the panel's
// cookie from its token.
#include "web/sha256.h"

#include <cstdint>
#include <cstring>

// Turns a byte string, or a key and a message, into a 32-byte digest. Both public functions go
// through sha256_two, which gathers its two pieces into 64-byte blocks, pads the end and has block
// fold each one into eight state words. Nothing is kept between calls: state and buffers are
// locals, and this table is only read.
static const uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

static uint32_t rotr(uint32_t x, int n)
{
    // n must stay within 1 to 31, since at 0 the left shift would be by 32, undefined for a 32-bit
    // value.
    return x >> n | x << (32 - n);
}

// The state after one more 64-byte block.
static void block(uint32_t h[8], const unsigned char *p)
{
    uint32_t w[64];
    // Shifts join the bytes high one first whatever the host's byte order: 61 62 63 80 gives
    // 0x61626380.
    for (int i = 0; i < 16; i++)
        w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ w[i - 15] >> 3;
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ w[i - 2] >> 10;
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The moves run from k back to a, so each value is copied on before it is overwritten.
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Added to the old state, not stored over it, so every earlier block still counts.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
}

// The digest of two pieces one after the other (HMAC's inner and outer
// hashes: a padded key, then the message).
static void sha256_two(const unsigned char *a, size_t a_len, const unsigned char *b, size_t b_len,
                       unsigned char out[SHA256_BYTES])
{
    uint32_t h[8] = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };
    unsigned char buf[64];
    size_t used = 0;
    uint64_t bits = ((uint64_t)a_len + (uint64_t)b_len) * 8;
    for (int part = 0; part < 2; part++) {
        const unsigned char *p = part ? b : a;
        size_t len = part ? b_len : a_len;
        for (size_t i = 0; i < len; i++) {
            buf[used++] = p[i];
            if (used == 64) {
                block(h, buf);
                used = 0;
            }
        }
    }
    // A full buffer was flushed in the loop, so used is at most 63 and this byte fits.
    buf[used++] = 0x80;
    // The last 8 bytes hold the bit count. A 55-byte message leaves used at 56 and ends in this
    // block; 56 bytes make it 57, so the count needs another block.
    if (used > 56) {
        memset(buf + used, 0, 64 - used);
        block(h, buf);
        used = 0;
    }
    memset(buf + used, 0, 56 - used);
    for (int i = 0; i < 8; i++)
        buf[56 + i] = (unsigned char)(bits >> (56 - 8 * i));
    block(h, buf);
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 4; j++)
            out[4 * i + j] = (unsigned char)(h[i] >> (24 - 8 * j));
}

void sha256(const void *data, size_t len, unsigned char out[SHA256_BYTES])
{
    sha256_two((const unsigned char *)data, len, nullptr, 0, out);
}

void hmac_sha256(const void *key, size_t key_len, const void *data, size_t len, unsigned char out[SHA256_BYTES])
{
    // The zeros fill out a short key; one over 64 bytes is replaced by its 32-byte digest.
    unsigned char k[64] = {};
    if (key_len > sizeof k)
        sha256(key, key_len, k);
    else
        memcpy(k, key, key_len);
    unsigned char pad[64], inner[SHA256_BYTES];
    for (int i = 0; i < 64; i++)
        pad[i] = k[i] ^ 0x36;
    sha256_two(pad, sizeof pad, (const unsigned char *)data, len, inner);
    // Built again from k, as pad still holds the inner key.
    for (int i = 0; i < 64; i++)
        pad[i] = k[i] ^ 0x5c;
    sha256_two(pad, sizeof pad, inner, sizeof inner, out);
}
