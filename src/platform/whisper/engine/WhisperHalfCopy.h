#pragma once

#include "platform/compute/SafeTensors.h"

#include <filesystem>
#include <memory>

namespace kestrin::engine::whisperhalf {

// The engine computes with its weight matrices in IEEE half precision. A
// checkpoint that ships them wider (F32, BF16) is converted once into a copy
// beside it in the model folder, which later loads map as they are; the
// downloaded file is never written. The copy names the checkpoint it came
// from (size and modification time) and carries a CRC-32 of its data, so a
// copy that no longer matches, or was damaged, is rebuilt.
inline constexpr const char* kCopyName = "model.half.kestrin.safetensors";

// Whether the engine holds this tensor in half precision: every matrix except
// the position tables, which stay in single precision (small, and added to
// the activations as they are).
bool heldInHalf(const Tensor& tensor);

// Whether the checkpoint holds some matrix wider than half precision.
bool needsCopy(const TensorStore& checkpoint);

// The folder's copy when it matches `checkpoint` (the path of the file it was
// made from) and its data checks; nullptr when missing, stale or damaged.
std::shared_ptr<TensorStore> openCopy(const std::filesystem::path& folder, const std::filesystem::path& checkpoint);

// Writes the copy from the checkpoint's tensors, through a temporary file
// renamed into place when complete. A matrix with values outside half
// precision's range stays in single precision. Reads the checkpoint once,
// dropping its pages behind it. Throws EngineError when the folder cannot
// take the copy; nothing partial is left.
void writeCopy(const std::filesystem::path& folder, const std::filesystem::path& checkpoint, const TensorStore& source);

// CRC-32 (zlib's) of a block of memory, computed in pieces on the pool.
uint32_t parallelCrc32(const uint8_t* data, size_t size);

} // namespace kestrin::engine::whisperhalf
