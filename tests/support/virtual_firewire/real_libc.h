/*
 * Declares the table of the C library's own entry points, which the interposed calls use for
 * everything that is not virtual, and vfw_real, through which they reach it.
 */
#pragma once

/* The C library's own functions, behind the ones this library puts before them. */

#include <dirent.h>
#include <grp.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The signatures match the C library's; open, openat and ioctl stay variadic, so the interposing
   code passes the mode or argument on as one extra argument. */
struct vfw_real_libc {
    int (*open)(const char*, int, ...);
    int (*openat)(int, const char*, int, ...);
    int (*close)(int);
    ssize_t (*read)(int, void*, size_t);
    int (*ioctl)(int, unsigned long, ...);
    void* (*mmap)(void*, size_t, int, int, int, off_t);
    int (*munmap)(void*, size_t);
    DIR* (*opendir)(const char*);
    DIR* (*fdopendir)(int);
    struct dirent* (*readdir)(DIR*);
    struct dirent64* (*readdir64)(DIR*);
    int (*closedir)(DIR*);
    int (*inotify_add_watch)(int, const char*, unsigned int);
    int (*stat)(const char*, struct stat*);
    int (*lstat)(const char*, struct stat*);
    int (*fstatat)(int, const char*, struct stat*, int);
    int (*stat64)(const char*, struct stat64*);
    int (*lstat64)(const char*, struct stat64*);
    int (*fstatat64)(int, const char*, struct stat64*, int);
    int (*access)(const char*, int);
    int (*faccessat)(int, const char*, int, int);
    int (*getgrgid_r)(gid_t, struct group*, char*, size_t, struct group**);
};

/* Resolved at the first call, from the libraries after this one. */
const struct vfw_real_libc* vfw_real(void);

#ifdef __cplusplus
}
#endif
