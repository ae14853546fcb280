/* The C library calls through which libraw1394 (and the program's own node watch) reach
 * /dev/fw*: each one handles the virtual nodes and the descriptors open on them, and hands
 * everything else to the C library. Written in C so that the definitions match the C library's
 * declarations exactly. */

#define _GNU_SOURCE
#include "real_libc.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <stdint.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#define NEEDS_MODE(flags) (((flags)&O_CREAT) != 0 || ((flags)&O_TMPFILE) == O_TMPFILE)

/* The bus's side, in C++ (hooks.cpp). */
int vfw_path_kind(const char* path,
                  int* minor); /* 0 other, 1 node, 2 /sys/bus/firewire, 3 hidden */
int vfw_open_node(int minor, int flags);
int vfw_is_ours(int fd);
int vfw_close(int fd);
ssize_t vfw_read(int fd, void* buffer, size_t count);
int vfw_ioctl(int fd, unsigned long request, void* argument);
void* vfw_mmap(int fd, size_t length, int prot, int flags, off_t offset);
int vfw_munmap(void* address, size_t length);
int vfw_node_access(int minor, int mode);
int vfw_node_stat(int minor, mode_t* mode, gid_t* gid);
const char* vfw_shadow_dir(void);
const char* vfw_shadow_node(int minor, char* path, size_t size);
void vfw_dir_opened(DIR* dir);
const char* vfw_dir_next(DIR* dir, int* minor);
void vfw_dir_closed(DIR* dir);
int vfw_dir_tracked(DIR* dir);
int vfw_hidden_name(const char* name);
int vfw_dev_watch_fails(void);
int vfw_video_member_since_login(gid_t gid, char* name, size_t size);

static struct vfw_real_libc real_libc;
static pthread_once_t real_once = PTHREAD_ONCE_INIT;

static void resolve(void) {
#define RESOLVE(name) *(void**)(&real_libc.name) = dlsym(RTLD_NEXT, #name)
    RESOLVE(open);
    RESOLVE(openat);
    RESOLVE(close);
    RESOLVE(read);
    RESOLVE(ioctl);
    RESOLVE(mmap);
    RESOLVE(munmap);
    RESOLVE(opendir);
    RESOLVE(fdopendir);
    RESOLVE(readdir);
    RESOLVE(readdir64);
    RESOLVE(closedir);
    RESOLVE(inotify_add_watch);
    RESOLVE(stat);
    RESOLVE(lstat);
    RESOLVE(fstatat);
    RESOLVE(stat64);
    RESOLVE(lstat64);
    RESOLVE(fstatat64);
    RESOLVE(access);
    RESOLVE(faccessat);
    RESOLVE(getgrgid_r);
#undef RESOLVE
}

const struct vfw_real_libc* vfw_real(void) {
    pthread_once(&real_once, resolve);
    return &real_libc;
}

static int is_dev_dir(const char* path) {
    return path != NULL && (strcmp(path, "/dev") == 0 || strcmp(path, "/dev/") == 0);
}

static int is_absolute_or_cwd(int dirfd, const char* path) {
    return path != NULL && (path[0] == '/' || dirfd == AT_FDCWD);
}

static int open_virtual(const char* path, int flags, int* handled) {
    int minor = -1;
    *handled = 0;
    switch (vfw_path_kind(path, &minor)) {
        case 1:
            *handled = 1;
            return vfw_open_node(minor, flags);
        case 3:
            *handled = 1;
            errno = ENOENT;
            return -1;
        default:
            return -1;
    }
}

/* The mode that follows the flags of an open call where they create a file: a macro, as only the
 * variadic function itself can take its arguments. */
#define TAKE_MODE(mode, flags)           \
    mode_t mode = 0;                     \
    do {                                 \
        if (NEEDS_MODE(flags)) {         \
            va_list args;                \
            va_start(args, flags);       \
            mode = va_arg(args, mode_t); \
            va_end(args);                \
        }                                \
    } while (0)

/* A virtual node, else the C library's open with the flags and the ones it adds. */
static int open_node_or_real(const char* path, int flags, int real_flags, mode_t mode) {
    int handled;
    int fd = open_virtual(path, flags, &handled);
    if (handled) return fd;
    return vfw_real()->open(path, flags | real_flags, mode);
}

int open(const char* path, int flags, ...) {
    TAKE_MODE(mode, flags);
    return open_node_or_real(path, flags, 0, mode);
}

int open64(const char* path, int flags, ...) {
    TAKE_MODE(mode, flags);
    return open_node_or_real(path, flags, O_LARGEFILE, mode);
}

int __open_2(const char* path, int flags) {
    return open(path, flags);
}
int __open64_2(const char* path, int flags) {
    return open64(path, flags);
}

int openat(int dirfd, const char* path, int flags, ...) {
    TAKE_MODE(mode, flags);
    if (is_absolute_or_cwd(dirfd, path)) {
        int handled;
        int fd = open_virtual(path, flags, &handled);
        if (handled) return fd;
    }
    return vfw_real()->openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    TAKE_MODE(mode, flags);
    return openat(dirfd, path, flags | O_LARGEFILE, mode);
}

int close(int fd) {
    if (vfw_is_ours(fd)) return vfw_close(fd);
    return vfw_real()->close(fd);
}

ssize_t read(int fd, void* buffer, size_t count) {
    if (vfw_is_ours(fd)) return vfw_read(fd, buffer, count);
    return vfw_real()->read(fd, buffer, count);
}

ssize_t __read_chk(int fd, void* buffer, size_t count, size_t size) {
    (void)size;
    return read(fd, buffer, count);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (vfw_is_ours(fd)) return vfw_ioctl(fd, request, argument);
    return vfw_real()->ioctl(fd, request, argument);
}

void* mmap(void* address, size_t length, int prot, int flags, int fd, off_t offset) {
    if (fd >= 0 && vfw_is_ours(fd)) return vfw_mmap(fd, length, prot, flags, offset);
    return vfw_real()->mmap(address, length, prot, flags, fd, offset);
}

void* mmap64(void* address, size_t length, int prot, int flags, int fd, off_t offset) {
    return mmap(address, length, prot, flags, fd, offset);
}

int munmap(void* address, size_t length) {
    if (vfw_munmap(address, length)) return 0;
    return vfw_real()->munmap(address, length);
}

/* /dev as libraw1394 and the program list it: the real entries without any real fw node, then
 * the virtual nodes. */
DIR* opendir(const char* path) {
    DIR* dir = vfw_real()->opendir(path);
    if (dir != NULL && is_dev_dir(path)) vfw_dir_opened(dir);
    return dir;
}

/* std::filesystem opens the folder with openat and reads it through fdopendir. */
static int is_dev_fd(int fd) {
    struct stat folder, dev;
    return fstat(fd, &folder) == 0 && vfw_real()->stat("/dev", &dev) == 0 &&
           folder.st_dev == dev.st_dev && folder.st_ino == dev.st_ino;
}

DIR* fdopendir(int fd) {
    DIR* dir = vfw_real()->fdopendir(fd);
    if (dir != NULL && is_dev_fd(fd)) vfw_dir_opened(dir);
    return dir;
}

/* readdir and readdir64 are one function over two entry types: a macro writes both. */
#define READDIR(name, entry_type)                                             \
    entry_type* name(DIR* dir) {                                              \
        if (!vfw_dir_tracked(dir)) return vfw_real()->name(dir);              \
        for (;;) {                                                            \
            entry_type* entry = vfw_real()->name(dir);                        \
            if (entry == NULL) break;                                         \
            if (!vfw_hidden_name(entry->d_name)) return entry;                \
        }                                                                     \
        static __thread entry_type virtual_entry;                             \
        int minor;                                                            \
        const char* node = vfw_dir_next(dir, &minor);                         \
        if (node == NULL) return NULL;                                        \
        memset(&virtual_entry, 0, sizeof virtual_entry);                      \
        virtual_entry.d_ino = 0x7f000000u + (unsigned)minor;                  \
        virtual_entry.d_type = DT_CHR;                                        \
        virtual_entry.d_reclen = sizeof virtual_entry;                        \
        strncpy(virtual_entry.d_name, node, sizeof virtual_entry.d_name - 1); \
        return &virtual_entry;                                                \
    }

READDIR(readdir, struct dirent)
READDIR(readdir64, struct dirent64)

int closedir(DIR* dir) {
    vfw_dir_closed(dir);
    return vfw_real()->closedir(dir);
}

/* A watch on /dev watches the shadow folder, where each virtual node has a file made, chmod'ed
 * and removed as the node is: the kernel then writes the inotify events itself. */
int inotify_add_watch(int fd, const char* path, uint32_t mask) {
    if (is_dev_dir(path)) {
        if (vfw_dev_watch_fails()) {
            errno = ENOSPC;
            return -1;
        }
        return vfw_real()->inotify_add_watch(fd, vfw_shadow_dir(), mask);
    }
    return vfw_real()->inotify_add_watch(fd, path, mask);
}

/* stat and access: a virtual node is a character device with the mode and group udev gave it;
 * /sys/bus/firewire is there, as with the firewire-core module loaded. */
static void patch_node(int minor, struct stat* buf) {
    mode_t mode;
    gid_t gid;
    if (vfw_node_stat(minor, &mode, &gid)) {
        buf->st_mode = S_IFCHR | mode;
        buf->st_uid = 0;
        buf->st_gid = gid;
        buf->st_rdev = makedev(243, (unsigned)minor);
        buf->st_size = 0;
    }
}

static int stat_virtual(const char* path, struct stat* buf, int* handled) {
    int minor = -1;
    char shadow[4096];
    *handled = 1;
    switch (vfw_path_kind(path, &minor)) {
        case 1:
            if (vfw_shadow_node(minor, shadow, sizeof shadow) == NULL ||
                vfw_real()->stat(shadow, buf) != 0) {
                errno = ENOENT;
                return -1;
            }
            patch_node(minor, buf);
            return 0;
        case 2:
            return vfw_real()->stat(vfw_shadow_dir(), buf);
        case 3:
            errno = ENOENT;
            return -1;
        default:
            *handled = 0;
            return -1;
    }
}

/* The stat calls differ in their names and buffers alone: a macro writes those on a path, another
 * those on a path from a folder. */
#define STAT_CALL(name, buffer_type)                                  \
    int name(const char* path, buffer_type* buf) {                    \
        int handled;                                                  \
        int result = stat_virtual(path, (struct stat*)buf, &handled); \
        return handled ? result : vfw_real()->name(path, buf);        \
    }
#define STAT_AT_CALL(name, buffer_type)                                   \
    int name(int dirfd, const char* path, buffer_type* buf, int flags) {  \
        if (is_absolute_or_cwd(dirfd, path)) {                            \
            int handled;                                                  \
            int result = stat_virtual(path, (struct stat*)buf, &handled); \
            if (handled) return result;                                   \
        }                                                                 \
        return vfw_real()->name(dirfd, path, buf, flags);                 \
    }

STAT_CALL(stat, struct stat)
STAT_CALL(lstat, struct stat)
STAT_AT_CALL(fstatat, struct stat)
STAT_CALL(stat64, struct stat64)
STAT_CALL(lstat64, struct stat64)
STAT_AT_CALL(fstatat64, struct stat64)

static int access_virtual(const char* path, int mode, int* handled) {
    int minor = -1;
    *handled = 1;
    switch (vfw_path_kind(path, &minor)) {
        case 1:
            return vfw_node_access(minor, mode);
        case 2:
            return 0;
        case 3:
            errno = ENOENT;
            return -1;
        default:
            *handled = 0;
            return -1;
    }
}

int access(const char* path, int mode) {
    int handled;
    int result = access_virtual(path, mode, &handled);
    return handled ? result : vfw_real()->access(path, mode);
}

int faccessat(int dirfd, const char* path, int mode, int flags) {
    if (is_absolute_or_cwd(dirfd, path)) {
        int handled;
        int result = access_virtual(path, mode, &handled);
        if (handled) return result;
    }
    return vfw_real()->faccessat(dirfd, path, mode, flags);
}

/* The group database as it stands for a user put in group video since logging in: video lists
 * the user among its members. */
int getgrgid_r(gid_t gid, struct group* grp, char* buf, size_t buflen, struct group** result) {
    char name[256];
    if (!vfw_video_member_since_login(gid, name, sizeof name))
        return vfw_real()->getgrgid_r(gid, grp, buf, buflen, result);
    const size_t nameLength = strlen(name) + 1;
    const size_t pointers = (sizeof(char*) - ((uintptr_t)buf % sizeof(char*))) % sizeof(char*);
    if (buflen < pointers + 2 * sizeof(char*) + sizeof "video" + sizeof "x" + nameLength) {
        *result = NULL;
        return ERANGE;
    }
    char** members = (char**)(buf + pointers);
    char* text = (char*)(members + 2);
    memcpy(text, "video", sizeof "video");
    grp->gr_name = text;
    text += sizeof "video";
    memcpy(text, "x", sizeof "x");
    grp->gr_passwd = text;
    text += sizeof "x";
    memcpy(text, name, nameLength);
    members[0] = text;
    members[1] = NULL;
    grp->gr_gid = gid;
    grp->gr_mem = members;
    *result = grp;
    return 0;
}
