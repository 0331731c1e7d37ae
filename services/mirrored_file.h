// Telling a file from its own mirror: the same folder reached through another mount
// (a FUSE mirror such as bindfs, sshfs or NFS to the same machine) shows each file
// with another device and inode, so that only its size, time and bytes say it is the
// same file. A target that matches on all three is refused as the file itself would
// be; a true copy that matches is left alone as well, which loses nothing.
#pragma once

// True when `path` is a regular file with the size and modification time of the open
// regular file `fd` and the same bytes.
bool mirrors_open_file(int fd, const char* path);

// The same for two names.
bool mirrors_file(const char* a, const char* b);
