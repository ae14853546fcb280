#pragma once

// MD5 of many messages of one length at once. One message's MD5 is a chain of steps that each
// wait for the one before, so a core computes it far below its speed; the frames of a
// recording are many such messages, all of one length, which the vector unit's lanes take side
// by side, each lane one frame: the same digests at several times the speed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

inline constexpr std::size_t kMd5Lanes = 16;

using Md5Digest = std::array<std::uint8_t, 16>;

// digests[i] = MD5 of the `length` bytes at messages[i], for every i < messages.size()
// (at most kMd5Lanes).
void md5Lanes(std::span<const std::uint8_t* const> messages, std::size_t length,
              std::span<Md5Digest> digests);

// 32 lower-case hex digits, as md5sum writes them.
std::string md5Hex(const Md5Digest& digest);
