// SPDX-License-Identifier: GPL-2.0-or-later
// SHA-256 and HMAC-SHA-256, for the panel's cookie (admit.h).
#pragma once

#include <cstddef>

constexpr size_t SHA256_BYTES = 32;

void sha256(const void *data, size_t len, unsigned char out[SHA256_BYTES]);
void hmac_sha256(const void *key, size_t key_len, const void *data, size_t len, unsigned char out[SHA256_BYTES]);
