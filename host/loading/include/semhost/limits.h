// The host's limits, each written once: what the library refuses, what the command line offers in its
// help and ranges, and what the messages name all come from here. Each is far above any real use and
// low enough that reaching it does no harm (no overflow, no memory taken for nothing).
#pragma once

#include <cstdint>

namespace semhost
{

// Samples of one block. Larger blocks are no use to any module and would only take memory.
inline constexpr std::int32_t maximumBlockSize = std::int32_t{1} << 20;

// Audio inputs a module's pin list may offer after its described pins.
inline constexpr std::int32_t maximumAudioInputs = 64;

// A described pin's index. Far above any real module (the largest has a few dozen pins), and low
// enough that the pins listed after the highest index can never overflow.
inline constexpr std::int32_t maximumPinIndex = 65535;

// The longest render, in samples: 2^40, about 265 days at 48 kHz and 4 TB of samples per output
// written. A longer one is refused up front rather than left running for ever.
inline constexpr std::int64_t maximumRenderLength = std::int64_t{1} << 40;

// What a render runs for when neither its length nor a streamed input says otherwise: one second at
// the default rate.
inline constexpr std::int64_t defaultRenderLength = 48000;

// A pack's description file. Descriptions are a few kilobytes; a file far larger is not one.
inline constexpr std::uint64_t maximumDescriptionBytes = std::uint64_t{16} << 20;

// A library file the host checks before loading it. Ours are well under a megabyte; reading one of
// this size is harmless.
inline constexpr std::uint64_t maximumLibraryBytes = std::uint64_t{256} << 20;

// A patch file. A patch is a few kilobytes; anything far larger is not one.
inline constexpr std::uint64_t maximumPatchBytes = std::uint64_t{64} << 20;

} // namespace semhost
