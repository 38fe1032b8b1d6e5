#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrin::engine {

enum class DType { F32, F16, BF16, U32 };

size_t dtypeSize(DType type);
const char* dtypeName(DType type);

// A read-only memory map of a whole file; the pages stay in the page cache
// and are shared with every other reader, so weights are never copied.
class MappedFile {
public:
    // `populate` reads every page in at once; a reader that passes over the
    // file once and drops the pages behind it leaves it off.
    explicit MappedFile(const std::string& path, bool populate = true);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

// One tensor inside a mapped file. Its data need not be aligned to its
// element size (writers that do not pad the header leave it unaligned): read
// it with loadUnaligned or byte-wise.
struct Tensor {
    std::string name;
    DType dtype = DType::F32;
    std::vector<int64_t> shape;
    const void* data = nullptr;
    size_t bytes = 0;

    int64_t elements() const;
    int64_t dim(size_t i) const { return i < shape.size() ? shape[i] : 1; }
};

// The tensors of a checkpoint folder: model.safetensors, or the shards named
// by model.safetensors.index.json. Every header is checked against its file
// before any tensor is handed out.
class TensorStore {
public:
    static std::shared_ptr<TensorStore> openFolder(const std::string& folder);
    static std::shared_ptr<TensorStore> openFiles(const std::vector<std::string>& files, bool populate = true);

    bool contains(const std::string& name) const { return m_tensors.count(name) != 0; }
    const Tensor* find(const std::string& name) const;
    // Throws EngineError naming the tensor when it is absent.
    const Tensor& get(const std::string& name) const;
    const std::map<std::string, Tensor>& tensors() const { return m_tensors; }
    size_t mappedBytes() const;
    const std::vector<std::unique_ptr<MappedFile>>& files() const { return m_files; }

private:
    void addFile(const std::string& path, bool populate);

    std::vector<std::unique_ptr<MappedFile>> m_files;
    std::map<std::string, Tensor> m_tensors;
};

// Writes one safetensors file; tensors are streamed to disk in the order they
// were declared, so a writer never holds the whole checkpoint in memory.
class SafeTensorsWriter {
public:
    struct Entry {
        std::string name;
        DType dtype;
        std::vector<int64_t> shape;
    };
    // `alignHeader` pads the header so every tensor starts at a multiple of 8
    // bytes; without it the data follows the header directly.
    SafeTensorsWriter(const std::string& path, std::vector<Entry> entries, bool alignHeader = true);
    ~SafeTensorsWriter();
    // Writes the data of the next declared tensor; `bytes` must match its shape.
    void write(const void* data, size_t bytes);
    void finish();

private:
    std::string m_path;
    std::vector<Entry> m_entries;
    size_t m_next = 0;
    std::FILE* m_file = nullptr;
};

} // namespace kestrin::engine
