/*
 * Turns a checkpoint's wide matrices into a half-precision safetensors file and decides at load
 * whether such a file may be used. Writing goes in a fixed order: tensors are planned, a header
 * with a zeroed checksum field is written, the data is streamed behind it, the checksum is patched
 * in and the file is renamed into place. Opening runs the matching tests from cheap to costly and
 * gives null at the first that fails. Both directions depend on the same layout (an 8-byte length,
 * the JSON header, the data) and on the same way of describing the source, so a change to one
 * needs the same change in the other.
 */
#include "platform/whisper/engine/WhisperHalfCopy.h"

#include "platform/compute/EngineError.h"
#include "platform/compute/Half.h"
#include "platform/compute/Json.h"
#include "platform/compute/ThreadPool.h"
#include "platform/compute/VectorKernels.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kestrin::engine::whisperhalf {
namespace {

// Raised whenever the copy's layout or conversion changes: an older copy is
// then rebuilt rather than read.
constexpr const char* kFormat = "kestrin-half-1";
// The header is padded until the data begins at a multiple of this file offset.
constexpr size_t kDataAlignment = 64;

// Held as decimal text because the header stores both as JSON strings and openCopy compares them
// as text.
struct SourceIdentity {
    std::string bytes;
    std::string modified;
};

SourceIdentity identify(const std::filesystem::path& checkpoint)
{
    struct stat st {};
    if (::stat(checkpoint.c_str(), &st) != 0)
        throw EngineError("cannot read " + checkpoint.string() + ": " + std::strerror(errno));
    // Seconds and nanoseconds join into one count: 1700000000 s and 5 ns give 1700000000000000005.
    // As a JSON number read into a double, the last digits would be lost.
    return {std::to_string(int64_t(st.st_size)), std::to_string(int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec)};
}

// The pages of a read-only mapping that lie wholly inside [data, data + bytes)
// leave this process's resident set; the file stays in the page cache.
void dropPages(const void* data, size_t bytes)
{
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    // Rounded inward, so pages shared with a neighbouring tensor stay. With 4096-byte pages, 10000
    // bytes at address 5000 give 8192 to 12288, a single page.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) / page * page;
    // A block that covers no whole page ends at or before its rounded start, and the unsigned
    // difference would wrap.
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

// Whether every value of a wider tensor survives the narrowing: finite ones
// must stay finite (half precision ends at 65504).
bool fitsHalf(const Tensor& t)
{
    // Relaxed order is enough: the flag guards no other data and only lets the other threads stop
    // early.
    std::atomic<bool> fits{true};
    const size_t n = size_t(t.elements());
    ThreadPool::shared().parallelFor(int64_t(n), 1 << 16, [&](int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1 && fits.load(std::memory_order_relaxed); ++i) {
            const float v = loadFloat(t.data, t.dtype, size_t(i));
            // Infinities and NaN pass, since half precision can represent them. 65504 itself
            // passes, 65505 does not.
            if (std::isfinite(v) && std::fabs(v) > 65504.0f) {
                fits = false;
                return;
            }
        }
    });
    return fits;
}

// Owns the descriptor and the unfinished file. While m_fd is valid, destruction closes and deletes
// the file, so an exception during the conversion leaves nothing behind; commit ends that by
// setting m_fd to -1.
class FileWriter {
public:
    explicit FileWriter(std::string path) : m_path(std::move(path))
    {
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (m_fd < 0)
            throw EngineError("cannot write " + m_path + ": " + std::strerror(errno));
    }
    ~FileWriter()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            ::unlink(m_path.c_str());
        }
    }
    void write(const void* data, size_t bytes)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        while (bytes > 0) {
            const ssize_t done = ::write(m_fd, p, std::min<size_t>(bytes, size_t(1) << 30));
            if (done < 0 && errno == EINTR)
                continue;
            // A return of zero counts as failure too, otherwise the loop would never advance.
            if (done <= 0)
                throw EngineError("cannot write " + m_path + ": " + std::strerror(errno));
            p += done;
            bytes -= size_t(done);
        }
    }
    // A positional write leaves the sequential offset used by write alone. A short write is an
    // error here, not retried.
    void writeAt(const std::string& text, off_t offset)
    {
        if (::pwrite(m_fd, text.data(), text.size(), offset) != ssize_t(text.size()))
            throw EngineError("cannot write " + m_path + ": " + std::strerror(errno));
    }
    // Durable under its final name, or nothing at all.
    void commit(const std::string& finalPath)
    {
        if (::fsync(m_fd) != 0 || ::close(m_fd) != 0) {
            m_fd = -1;
            ::unlink(m_path.c_str());
            throw EngineError("cannot write " + m_path + ": " + std::strerror(errno));
        }
        m_fd = -1;
        // The rename replaces an older copy in one step, so whoever opens the final name finds
        // either the old file or the complete new one.
        if (::rename(m_path.c_str(), finalPath.c_str()) != 0) {
            const int err = errno;
            ::unlink(m_path.c_str());
            throw EngineError("cannot write " + finalPath + ": " + std::strerror(err));
        }
    }

private:
    std::string m_path;
    int m_fd = -1;
};

// Reads a safetensors header's metadata object without mapping the file.
Json readMetadata(const std::filesystem::path& path, uint64_t& headerBytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Json();
    std::string header;
    uint64_t size = 0;
    // The length is read in the machine's own byte order, just as writeCopy writes it. The 1 MiB
    // limit keeps a garbage length from causing a huge allocation, and a written header must stay
    // within it to be accepted.
    bool ok = ::pread(fd, &size, 8, 0) == 8 && size > 0 && size <= (1u << 20);
    if (ok) {
        header.resize(size);
        ok = ::pread(fd, header.data(), size, 8) == ssize_t(size);
    }
    ::close(fd);
    if (!ok)
        return Json();
    try {
        const Json json = Json::parse(header, path.string());
        const Json* meta = json.isObject() ? json.find("__metadata__") : nullptr;
        // Set only once the header has parsed; on failure the caller's value is untouched.
        headerBytes = size;
        return meta && meta->isObject() ? *meta : Json();
    } catch (const EngineError&) {
        return Json();
    }
}

// A missing or non-text entry becomes empty text, which equals none of the values openCopy expects
// and so leads to a rebuild.
std::string metaText(const Json& meta, const char* key)
{
    const Json* v = meta.find(key);
    return v && v->isString() ? v->string() : std::string();
}

// Fixed width with leading zeros, 0x1a2b becoming 00001a2b, so the result fits exactly over the
// placeholder in the header.
std::string hex32(uint32_t v)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

} // namespace

// Rank decides: the three-dimensional convolution weights count as matrices, biases and norm
// weights do not. The loader must read what is excluded here through floats rather than matrix.
bool heldInHalf(const Tensor& tensor)
{
    return tensor.shape.size() >= 2 && tensor.name.find("embed_positions") == std::string::npos;
}

bool needsCopy(const TensorStore& checkpoint)
{
    for (const auto& [name, t] : checkpoint.tensors())
        if (heldInHalf(t) && (t.dtype == DType::F32 || t.dtype == DType::BF16))
            return true;
    return false;
}

// Each 4 MiB piece gets a CRC of its own, and the pieces are then folded together from left to
// right; 10 MiB makes pieces of 4, 4 and 2. The result equals one sequential pass, which is what
// writeCopy computes. An empty block has no pieces and yields the initial value.
uint32_t parallelCrc32(const uint8_t* data, size_t size)
{
    constexpr size_t kPiece = size_t(4) << 20;
    const size_t pieces = (size + kPiece - 1) / kPiece;
    std::vector<uint32_t> crcs(pieces);
    ThreadPool::shared().parallelFor(int64_t(pieces), 1, [&](int64_t p0, int64_t p1) {
        for (int64_t p = p0; p < p1; ++p) {
            const size_t begin = size_t(p) * kPiece;
            const size_t bytes = std::min(kPiece, size - begin);
            crcs[size_t(p)] = uint32_t(crc32_z(0, data + begin, bytes));
        }
    });
    uLong crc = crc32_z(0, nullptr, 0);
    // Combining depends on order and needs the length of the piece being appended, which is
    // shorter for the last one.
    for (size_t p = 0; p < pieces; ++p)
        crc = crc32_combine(crc, crcs[p], z_off_t(std::min(kPiece, size - p * kPiece)));
    return uint32_t(crc);
}

std::shared_ptr<TensorStore> openCopy(const std::filesystem::path& folder, const std::filesystem::path& checkpoint)
{
    const std::filesystem::path path = folder / kCopyName;
    uint64_t headerBytes = 0;
    const Json meta = readMetadata(path, headerBytes);
    if (!meta.isObject() || metaText(meta, "format") != kFormat)
        return nullptr;
    SourceIdentity source;
    try {
        source = identify(checkpoint);
    } catch (const EngineError&) {
        return nullptr;
    }
    if (metaText(meta, "source_bytes") != source.bytes || metaText(meta, "source_modified_ns") != source.modified)
        return nullptr;
    std::shared_ptr<TensorStore> store;
    try {
        store = TensorStore::openFiles({path.string()});
    } catch (const EngineError&) {
        return nullptr;
    }
    const MappedFile& file = *store->files().front();
    const size_t dataStart = 8 + size_t(headerBytes);
    // The size test comes first because the subtraction would wrap for a truncated file. The
    // checksum covers the data alone, as it is itself stored in the header.
    if (file.size() < dataStart || hex32(parallelCrc32(file.data() + dataStart, file.size() - dataStart)) != metaText(meta, "crc32"))
        return nullptr;
    return store;
}

void writeCopy(const std::filesystem::path& folder, const std::filesystem::path& checkpoint, const TensorStore& source)
{
    // Taken before the conversion, so a checkpoint that gets a new size or time meanwhile no
    // longer matches the finished copy.
    const SourceIdentity identity = identify(checkpoint);
    struct Planned {
        const Tensor* tensor;
        DType type;
        size_t bytes;
    };
    // Single-precision tensors first, so that every tensor starts aligned to
    // its own element size.
    std::vector<Planned> plan;
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& [name, t] : source.tensors()) {
            if (t.dtype == DType::U32)
                throw EngineError("The Whisper tensor " + name + " is not stored as floating point");
            if (heldInHalf(t) != (pass == 1))
                continue;
            DType type = DType::F32;
            if (pass == 1) {
                // Half-precision input needs no scan; a wider matrix is read in full to decide its
                // type, since the header has to state it before any data is written.
                type = t.dtype == DType::F16 || fitsHalf(t) ? DType::F16 : DType::F32;
                // The scan brought the tensor's pages in; without this the whole checkpoint could
                // be resident before the first byte is written.
                dropPages(t.data, t.bytes);
            }
            plan.push_back({&t, type, size_t(t.elements()) * dtypeSize(type)});
        }

    const std::string crcPlaceholder = "00000000";
    std::string header = "{\"__metadata__\":{\"format\":\"" + std::string(kFormat) + "\",\"source_bytes\":\"" + identity.bytes +
                         "\",\"source_modified_ns\":\"" + identity.modified + "\",\"crc32\":\"";
    // Measured before the placeholder is appended, so it is the file position of its first digit:
    // the 8-byte length plus the text so far.
    const size_t crcOffset = 8 + header.size();
    header += crcPlaceholder + "\"}";
    size_t offset = 0;
    for (const Planned& p : plan) {
        header.append(",").append(Json::quote(p.tensor->name)).append(":{\"dtype\":\"").append(dtypeName(p.type));
        header.append("\",\"shape\":[");
        for (size_t i = 0; i < p.tensor->shape.size(); ++i) {
            if (i)
                header.push_back(',');
            header.append(std::to_string(p.tensor->shape[i]));
        }
        // Offsets count from the start of the data section and the end is exclusive: 1280 floats
        // take 0 to 5120 and the next tensor begins at 5120. The data loop below must write in the
        // same order.
        header.append("],\"data_offsets\":[").append(std::to_string(offset)).push_back(',');
        header.append(std::to_string(offset + p.bytes)).append("]}");
        offset += p.bytes;
    }
    header += "}";
    // JSON allows trailing spaces, and they count in the stored length. A text of 1000 bytes gets
    // 16 of them, so the data starts at 1024.
    while ((header.size() + 8) % kDataAlignment != 0)
        header += ' ';

    const std::string finalPath = (folder / kCopyName).string();
    // The process id keeps two processes converting at once out of each other's file, and staying
    // in the same folder lets the rename work within one file system.
    FileWriter out(finalPath + ".partial-" + std::to_string(::getpid()));
    const uint64_t headerSize = header.size();
    out.write(&headerSize, 8);
    out.write(header.data(), header.size());

    // Converted and written in pieces: the process holds one piece of the
    // copy and, of the checkpoint, only the pages not yet dropped.
    constexpr size_t kPiece = size_t(1) << 22;
    // Sized for the wider output, 16 MiB; half-precision pieces fill half of it.
    std::vector<uint8_t> buffer(kPiece * sizeof(float));
    uLong crc = crc32_z(0, nullptr, 0);
    for (const Planned& p : plan) {
        const Tensor& t = *p.tensor;
        const size_t n = size_t(t.elements());
        for (size_t i0 = 0; i0 < n; i0 += kPiece) {
            const size_t count = std::min(kPiece, n - i0);
            uint8_t* dst = buffer.data();
            // a and b count within the piece, so the source index adds i0 and the output index
            // does not.
            ThreadPool::shared().parallelFor(int64_t(count), 1 << 15, [&](int64_t a, int64_t b) {
                if (p.type == DType::F16 && t.dtype == DType::F16) {
                    std::memcpy(dst + size_t(a) * 2, static_cast<const uint8_t*>(t.data) + (i0 + size_t(a)) * 2, size_t(b - a) * 2);
                } else if (p.type == DType::F16 && t.dtype == DType::F32
                           && reinterpret_cast<uintptr_t>(t.data) % alignof(float) == 0) {
                    // The vector kernel takes a float pointer and needs it aligned; BF16 or
                    // misaligned input goes value by value below.
                    kernels::toHalf(static_cast<const float*>(t.data) + i0 + size_t(a), int(b - a),
                                    reinterpret_cast<uint16_t*>(dst) + a);
                } else if (p.type == DType::F16) {
                    auto* h = reinterpret_cast<uint16_t*>(dst);
                    for (int64_t i = a; i < b; ++i)
                        h[i] = floatToF16(loadFloat(t.data, t.dtype, i0 + size_t(i)));
                } else {
                    auto* f = reinterpret_cast<float*>(dst);
                    for (int64_t i = a; i < b; ++i)
                        f[i] = loadFloat(t.data, t.dtype, i0 + size_t(i));
                }
            });
            const size_t bytes = count * dtypeSize(p.type);
            // Chained over the output bytes in file order, the same bytes openCopy checks after
            // the header.
            crc = crc32_z(crc, dst, bytes);
            out.write(dst, bytes);
        }
        dropPages(t.data, t.bytes);
    }
    out.writeAt(hex32(uint32_t(crc)), off_t(crcOffset));
    out.commit(finalPath);
}

} // namespace kestrin::engine::whisperhalf
