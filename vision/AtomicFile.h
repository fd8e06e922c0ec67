// The one way the system writes a file: through a temporary beside it, synced
// and renamed over it, so a crash leaves either the old or the new file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Every write goes to a temporary named ".<file name>.tmp-XXXXXX" (six letters
// or digits) in the target's folder, is synced, renamed over the target and the
// folder synced. A failure at any step leaves the target as it was and removes
// the temporary. A symbolic link is kept: the file it points to is replaced.
// A target that exists keeps its owner (when the process may give it away),
// group and mode; a target the process may not write is refused, as a write in
// place would be. A new file gets the mode the process's umask gives.
class AtomicFile {
public:
    // Fills `bytes` with the content of `target`, the file finally replaced (a
    // link's target), so a format can follow its extension; false fails the write.
    using Encoder = std::function<bool(const std::string& target, std::vector<unsigned char>& bytes)>;

    static bool Write(const std::string& path, const void* data, size_t size);
    static bool Write(const std::string& path, const std::string& content);
    static bool Write(const std::string& path, const Encoder& encode);

    // A temporary written and synced but not yet renamed: for several files
    // replaced only once all of them are written. Destroying or discarding an
    // uncommitted one removes its temporary.
    class Pending {
    public:
        Pending() = default;
        Pending(Pending&& other) noexcept;
        Pending& operator=(Pending&& other) noexcept;
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;
        ~Pending();

        // True when the temporary is written and waits for Commit.
        bool Ready() const { return !temporary.empty(); }
        // Renames the temporary over the target and syncs the folder. False
        // (target unchanged, temporary removed) when not ready or the rename fails.
        bool Commit();
        void Discard();

    private:
        friend class AtomicFile;
        std::string target;
        std::string temporary;
    };

    // Writes the temporary of `path`; check Ready() on the result.
    static Pending Prepare(const std::string& path, const void* data, size_t size);
    static Pending Prepare(const std::string& path, const Encoder& encode);

    // Fills `found` with the temporaries of that naming pattern left beside the
    // file `path` finally names (by a crash), as paths. A folder that does not
    // exist holds none; one that cannot be listed to its end is reported through
    // Log and returns false, with `found` holding those seen before the failure.
    static bool Leftovers(const std::string& path, std::vector<std::string>& found);
    // Deletes the leftovers found and adds how many it removed to `removed`;
    // false when the folder could not be listed, as for Leftovers.
    static bool RemoveLeftovers(const std::string& path, size_t* removed = nullptr);
};
