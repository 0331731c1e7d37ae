// A folder seen through another mount, as bindfs, sshfs or NFS to the same machine
// show it: each file with another device and inode, but its own size, time and bytes.
#pragma once

#include <string>

// Mounts `folder` again at `mount_point` (an empty directory) through bindfs; false
// where bindfs or FUSE is not there. The mount is taken away when this ends.
struct MirrorMount {
    MirrorMount(const std::string& folder, const std::string& mount_point);
    ~MirrorMount();
    MirrorMount(const MirrorMount&) = delete;
    MirrorMount& operator=(const MirrorMount&) = delete;
    bool mounted = false;
    std::string mount_point;
};

// A copy of `from` at `to` with its bytes and modification time: a file as a mirror
// shows it, made without FUSE.
void copy_with_time(const std::string& from, const std::string& to);
