// A file system in memory for the ISO 9660 builder's tests and fuzz target:
// folders, files of any size (their bytes made on demand), things that are
// neither, and files or folders that cannot be read. Paths are absolute host
// paths; "." and ".." are taken lexically.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QvtCoreDLL/IsoBuilder/IsoFileSource.h"

namespace Qvt::test {

class IsoMemoryFileSource final : public IsoFileSource {
public:
    IsoMemoryFileSource();

    // Each makes the missing folders above the path (dated 0).
    void AddFolder(const std::string& path, int64_t modificationTime = 0);
    // A file of `size` bytes: `content`, then zeros.
    void AddFile(const std::string& path, uint64_t size, int64_t modificationTime = 0, std::string content = {});
    // A FIFO, a device or a socket.
    void AddOther(const std::string& path);
    // Its status still reads, but opening (a file) or listing (a folder) fails.
    void MakeUnreadable(const std::string& path);
    // Gone, as if deleted.
    void Remove(const std::string& path);

    bool Status(const std::string& path, IsoFileStatus& status) override;
    bool List(const std::string& path, std::vector<std::string>& names) override;
    std::unique_ptr<IsoSourceFile> Open(const std::string& path, int& error) override;

    // How many files have been opened and are open now.
    uint32_t OpenCount() const { return mOpens; }
    uint32_t OpenNow() const { return *mOpenNow; }

    // The lexical normal form: "/" and the names, "." and ".." resolved.
    static std::string Normal(const std::string& path);

private:
    struct Node {
        IsoFileStatus status;
        bool readable = true;
        std::string content;
    };
    Node& Make(const std::string& path, IsoFileKind kind, int64_t modificationTime);

    std::map<std::string, Node> mNodes;
    uint32_t mOpens = 0;
    std::shared_ptr<uint32_t> mOpenNow = std::make_shared<uint32_t>(0);
};

} // namespace Qvt::test
