/*
 * Maps safetensors files into memory and hands out their tensors as pointers into the mapping, and
 * writes such files in turn. On reading, addFile maps a file, parses its JSON header, checks each
 * entry against the file's size and records it by name. The store owns the mappings, so a Tensor's
 * data is valid only while the store lives. On writing, the constructor puts out the complete
 * header, after which write must be called once per declared entry, in order, and then finish.
 */
#include "platform/compute/SafeTensors.h"

#include "platform/compute/EngineError.h"
#include "platform/compute/Json.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin::engine {

// Both sides of the format rest on these sizes: addFile checks a tensor's byte count with them,
// and the writer derives its offsets from them.
size_t dtypeSize(DType type)
{
    switch (type) {
    case DType::F32: return 4;
    case DType::F16: return 2;
    case DType::BF16: return 2;
    case DType::U32: return 4;
    }
    return 0;
}

const char* dtypeName(DType type)
{
    switch (type) {
    case DType::F32: return "F32";
    case DType::F16: return "F16";
    case DType::BF16: return "BF16";
    case DType::U32: return "U32";
    }
    return "?";
}

MappedFile::MappedFile(const std::string& path, bool populate) : m_path(path)
{
    // The descriptor is needed only until mmap has succeeded, as a mapping outlives the closing of
    // its file. A constructor that throws gets no destructor call, so each error path below closes
    // the descriptor itself.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EngineError("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    // A directory can be opened for reading too, and st_size is a length in bytes to map only for
    // a regular file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EngineError(path + " is not a readable file");
    }
    m_size = size_t(st.st_size);
    // mmap refuses a length of zero, so an empty file keeps a null m_data with size 0, and the
    // destructor then has nothing to unmap.
    if (m_size > 0) {
        void* p = ::mmap(nullptr, m_size, PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            // Saved first because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            throw EngineError("cannot map " + path + ": " + std::strerror(err));
        }
        // Weights read from disk through this mapping come into the page cache
        // in 2 MiB pieces where the kernel can, and are then mapped with 2 MiB
        // pages: every decode step walks all of them, and small pages cost a
        // translation miss every 4 KiB. Kernels without it just ignore the advice.
        ::madvise(p, m_size, MADV_HUGEPAGE);
        // Populated at once: a load from the page cache then costs only the
        // page tables, and the first request does not stall on page faults.
        // (Where the kernel cannot, the pages come in on first use.)
        if (populate)
            ::madvise(p, m_size, MADV_POPULATE_READ);
        m_data = static_cast<const uint8_t*>(p);
    }
    ::close(fd);
}

MappedFile::~MappedFile()
{
    if (m_data)
        ::munmap(const_cast<uint8_t*>(m_data), m_size);
}

// An empty shape gives 1, the single element of a scalar, and a zero dimension gives 0. For
// tensors from addFile the product cannot overflow, since the shape was checked there.
int64_t Tensor::elements() const
{
    int64_t n = 1;
    for (const int64_t d : shape)
        n *= d;
    return n;
}

namespace {

DType parseDType(const std::string& name, const std::string& where)
{
    if (name == "F32")
        return DType::F32;
    if (name == "F16")
        return DType::F16;
    if (name == "BF16")
        return DType::BF16;
    if (name == "U32")
        return DType::U32;
    throw EngineError(where + ": unsupported tensor type " + name);
}

} // namespace

// The layout is an 8-byte header length, the JSON header, then the data. If this throws part way,
// m_tensors may already hold pointers into a mapping that is being released, so the caller must
// drop the store, as openFiles does.
void TensorStore::addFile(const std::string& path, bool populate)
{
    auto file = std::make_unique<MappedFile>(path, populate);
    const uint8_t* base = file->data();
    const size_t size = file->size();
    if (size < 8)
        throw EngineError(path + " is truncated: no safetensors header");
    uint64_t headerSize = 0;
    std::memcpy(&headerSize, base, 8);
    // size is at least 8 here, so the subtraction cannot wrap, whereas headerSize + 8 could for a
    // huge value. The second bound caps the header at 100 MiB.
    if (headerSize > size - 8 || headerSize > (100u << 20))
        throw EngineError(path + " is truncated or not a safetensors file (header of " + std::to_string(headerSize) + " bytes)");
    const Json header = Json::parse(std::string_view(reinterpret_cast<const char*>(base + 8), headerSize), path + " header");
    if (!header.isObject())
        throw EngineError(path + " has a malformed header");
    const uint8_t* dataStart = base + 8 + headerSize;
    const size_t dataSize = size - 8 - headerSize;
    for (const auto& [name, info] : header.members()) {
        if (name == "__metadata__")
            continue;
        const std::string where = path + ", tensor " + name;
        if (!info.isObject())
            throw EngineError(where + ": malformed entry");
        Tensor t;
        t.name = name;
        t.dtype = parseDType(info.at("dtype", where).string(), where);
        // The shape comes from the file: its product is formed with overflow
        // checks before it is compared with the bytes the tensor spans, so a
        // shape whose product wraps cannot pass for a small one. The zero
        // dimensions are left out of the running product, so no part of the
        // shape that code multiplies later can overflow either.
        uint64_t product = dtypeSize(t.dtype);
        bool empty = false;
        for (const Json& d : info.at("shape", where).array()) {
            // Tested before integer() is called so that the error names the file and tensor. NaN
            // is caught by the last comparison, as it is unequal even to itself.
            if (!d.isNumber() || d.number() < 0 || d.number() > 9.0e15 || d.number() != std::floor(d.number()))
                throw EngineError(where + ": a dimension of its shape is not a size");
            const int64_t v = d.integer();
            empty = empty || v == 0;
            if (v > 0 && (__builtin_mul_overflow(product, uint64_t(v), &product) || product > uint64_t(INT64_MAX)))
                throw EngineError(where + ": its shape holds more elements than any file can");
            t.shape.push_back(v);
        }
        const auto& offsets = info.at("data_offsets", where).array();
        if (offsets.size() != 2)
            throw EngineError(where + ": malformed data_offsets");
        const int64_t begin = offsets[0].integer();
        const int64_t end = offsets[1].integer();
        // Offsets count from the end of the header, not from the start of the file. With begin <=
        // end <= dataSize, the whole span lies inside the mapping.
        if (begin < 0 || end < begin || uint64_t(end) > dataSize)
            throw EngineError(where + " lies outside the file (the file is truncated?)");
        t.bytes = size_t(end - begin);
        // An F32 tensor of shape [2,3] with offsets [8,32] spans 24 bytes and passes. A shape with
        // a zero dimension must span none, whatever its other dimensions say.
        if ((empty ? 0 : product) != t.bytes)
            throw EngineError(where + ": size does not match its shape");
        t.data = dataStart + begin;
        // A name seen before is replaced, so among several files the last one added wins.
        m_tensors[name] = std::move(t);
    }
    m_files.push_back(std::move(file));
}

std::shared_ptr<TensorStore> TensorStore::openFiles(const std::vector<std::string>& files, bool populate)
{
    auto store = std::shared_ptr<TensorStore>(new TensorStore);
    for (const auto& f : files)
        store->addFile(f, populate);
    return store;
}

// Tries the index first, then the single file, then whatever shards lie in the folder. The
// filesystem calls get an error code, so a folder that cannot be opened ends in the "no model
// weights" error.
std::shared_ptr<TensorStore> TensorStore::openFolder(const std::string& folder)
{
    namespace fs = std::filesystem;
    const fs::path dir(folder);
    const fs::path index = dir / "model.safetensors.index.json";
    const fs::path single = dir / "model.safetensors";
    std::vector<std::string> files;
    std::error_code ec;
    if (fs::exists(index, ec)) {
        const Json doc = Json::parseFile(index.string());
        const Json& map = doc.at("weight_map", index.string());
        // Many tensors name the same shard; the set reduces them to one entry each, so that a
        // shard is mapped once.
        std::set<std::string> shards;
        for (const auto& [tensor, file] : map.members()) {
            const std::string& name = file.string();
            // Shard names come from a downloaded file: keep them inside the folder.
            if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
                throw EngineError(index.string() + " names an invalid shard file \"" + name + "\"");
            shards.insert(name);
        }
        if (shards.empty())
            throw EngineError(index.string() + " names no weight files");
        for (const auto& s : shards)
            files.push_back((dir / s).string());
        auto store = openFiles(files);
        // The index may promise tensors that the shards do not hold; finding out here makes
        // opening fail instead of a later get.
        for (const auto& [tensor, file] : map.members())
            if (!store->contains(tensor))
                throw EngineError("tensor " + tensor + " named in " + index.string() + " is missing from " + file.string());
        return store;
    }
    if (fs::exists(single, ec))
        return openFiles({single.string()});
    // A folder holding shards without an index: take every *.safetensors file.
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().extension() == ".safetensors")
            files.push_back(entry.path().string());
    if (files.empty())
        throw EngineError("no model weights (*.safetensors) in " + folder);
    // Directory order is unspecified. Sorting makes the load order repeatable, and with it which
    // file wins for a duplicate name.
    std::sort(files.begin(), files.end());
    return openFiles(files);
}

const Tensor* TensorStore::find(const std::string& name) const
{
    auto it = m_tensors.find(name);
    return it == m_tensors.end() ? nullptr : &it->second;
}

const Tensor& TensorStore::get(const std::string& name) const
{
    const Tensor* t = find(name);
    if (!t)
        throw EngineError("the model weights have no tensor " + name);
    return *t;
}

// Counts whole files, headers included, so it exceeds the sum of the tensors' bytes.
size_t TensorStore::mappedBytes() const
{
    size_t total = 0;
    for (const auto& f : m_files)
        total += f->size();
    return total;
}

// The header precedes the data and holds every offset, which is why all shapes must be declared up
// front. Each tensor starts where the previous one ends: F32 [2,3] followed by F16 [4] get [0,24]
// and [24,32].
SafeTensorsWriter::SafeTensorsWriter(const std::string& path, std::vector<Entry> entries, bool alignHeader)
    : m_path(path), m_entries(std::move(entries))
{
    std::string header = "{\"__metadata__\":{\"format\":\"mlx\"}";
    size_t offset = 0;
    for (const auto& e : m_entries) {
        size_t n = dtypeSize(e.dtype);
        std::string shape;
        for (size_t i = 0; i < e.shape.size(); ++i) {
            n *= size_t(e.shape[i]);
            if (i)
                shape.push_back(',');
            shape.append(std::to_string(e.shape[i]));
        }
        header.push_back(',');
        header.append(Json::quote(e.name));
        header.append(":{\"dtype\":\"").append(dtypeName(e.dtype)).append("\",\"shape\":[").append(shape);
        header.append("],\"data_offsets\":[").append(std::to_string(offset)).push_back(',');
        header.append(std::to_string(offset + n)).append("]}");
        offset += n;
    }
    header += "}";
    // The 8 stands for the length field in front of the header. A header of 61 bytes grows to 64,
    // so the data begins at byte 72. The spaces are plain JSON whitespace to a reader.
    while (alignHeader && (header.size() + 8) % 8 != 0)
        header += ' ';
    if (!alignHeader && (header.size() + 8) % 2 == 0)
        header += ' '; // odd on purpose: every tensor is then misaligned
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file)
        throw EngineError("cannot write " + path);
    // Taken after the padding, because readers find the data by this length.
    const uint64_t size = header.size();
    std::fwrite(&size, 8, 1, m_file);
    std::fwrite(header.data(), 1, header.size(), m_file);
}

// Closes the file when finish was not reached; what was written so far stays on disk, incomplete.
SafeTensorsWriter::~SafeTensorsWriter()
{
    if (m_file)
        std::fclose(m_file);
}

// m_next moves on before the size is checked, so a call that throws still uses up its entry. After
// finish no entries are left, and a further write throws before it touches the closed file.
void SafeTensorsWriter::write(const void* data, size_t bytes)
{
    if (m_next >= m_entries.size())
        throw EngineError("too many tensors written to " + m_path);
    const auto& e = m_entries[m_next++];
    size_t n = dtypeSize(e.dtype);
    for (const int64_t d : e.shape)
        n *= size_t(d);
    if (n != bytes)
        throw EngineError("tensor " + e.name + " written with the wrong size");
    if (std::fwrite(data, 1, bytes, m_file) != bytes)
        throw EngineError("cannot write " + m_path);
}

void SafeTensorsWriter::finish()
{
    if (m_next != m_entries.size())
        throw EngineError("not every tensor was written to " + m_path);
    // fclose writes out what is still buffered, so a full disk may show up only here. The pointer
    // is cleared even on failure, since the stream is gone either way and the destructor would
    // close it a second time.
    const bool ok = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (!ok)
        throw EngineError("cannot write " + m_path);
}

} // namespace kestrin::engine
