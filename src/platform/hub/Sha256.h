#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

namespace kestrin::hub {

// Incremental SHA-256 on the system's crypto library, which uses the CPU's
// hash instructions: checking a multi-gigabyte model stays well ahead of the
// download instead of halving its speed.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void reset();
    void addData(QByteArrayView data);
    // Lower-case hex digest of everything added since the last reset.
    QString hexDigest();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

} // namespace kestrin::hub
