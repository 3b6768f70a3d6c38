/* Preloaded into the test prefix's wineserver, which binds (and listens on)
 * the sockets of every Windows program in the prefix. Two things it refuses,
 * with an access error, which programs see as WSAEACCES:
 *
 * - The ports listed (comma-separated) in TAVIK_RESERVED_PORTS, to everyone,
 *   as Windows refuses a port of an excluded range.
 *
 * - What the stand-in filter engine's filters block (tests/wfp/): its store
 *   ($WINEPREFIX/drive_c/tavik-standin-wfp/store.txt) is read again whenever
 *   it changes, and each bind (ALE resource assignment, TCP and UDP) and
 *   listen is classified as Windows' filter engine would classify it: per
 *   sublayer the heaviest filter whose conditions all hold decides, and a
 *   block in any sublayer refuses. A filter's user condition is a security
 *   descriptor; it holds when its DACL grants FWP_ACTRL_MATCH_FILTER to a SID
 *   of the binder's.
 *
 * Who binds: the wineserver reads each request from the requesting thread's
 * request pipe and makes the bind while handling it, so the pipe last read
 * names the thread, and the one other process that holds that pipe is its
 * process. Wine gives every process the same Unix user and token, so what
 * Windows would know from the binder's token is taken from what the process
 * runs: a process whose command line is exactly the one the service manager
 * starts a service with counts as that service, with the SIDs the store
 * gives it (its account's, SERVICE, and its service SID where its SID type
 * puts it into its token); every other program counts as a user's. That
 * tells the listener and the guard from a program a user starts, not from a
 * user's program that runs one of their images with a command line it made
 * up and code of its own put into it: on Windows the token tells those
 * apart, here nothing does. The suite's racers run programs of their own.
 *
 * Each decision on a filtered port is written down once for each process,
 * port and layer, in decisions.txt beside the store:
 * "refused bind4 3389 ARGV0" or "allowed listen6 3389 ARGV0". */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

static int is_reserved(unsigned port)
{
    const char *p = getenv("TAVIK_RESERVED_PORTS");
    while (p && *p) {
        char *end;
        unsigned long n = strtoul(p, &end, 10);
        if (end == p) return 0;
        if (n == port) return 1;
        p = *end == ',' ? end + 1 : NULL;
    }
    return 0;
}

/* The request pipe the wineserver read from last. */
static int last_read_fd = -1;

ssize_t read(int fd, void *buffer, size_t size)
{
    static ssize_t (*real_read)(int, void *, size_t);
    if (!real_read) real_read = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
    ssize_t n = real_read(fd, buffer, size);
    if (n > 0) last_read_fd = fd;
    return n;
}

ssize_t readv(int fd, const struct iovec *vector, int count)
{
    static ssize_t (*real_readv)(int, const struct iovec *, int);
    if (!real_readv) real_readv = (ssize_t(*)(int, const struct iovec *, int))dlsym(RTLD_NEXT, "readv");
    ssize_t n = real_readv(fd, vector, count);
    if (n > 0) last_read_fd = fd;
    return n;
}

enum { BIND4, BIND6, LISTEN4, LISTEN6, LAYERS };
static const char *const layer_keys[LAYERS] = {
    "{1247d66d-0b60-4a15-8d44-7155d0f53a0c}", "{55a650e1-5f0a-4eca-a653-88f53b26aa8c}",
    "{88bb5dad-76d7-4227-9c71-df0a3ed7be7e}", "{7ac9de24-17dd-4814-b4bd-a9fbc95a321b}"};
static const char *const layer_names[LAYERS] = {"bind4", "bind6", "listen4", "listen6"};

struct filter {
    int layer, port; /* port -1: any */
    int block;
    unsigned long long weight;
    char sublayer[48];
    char user[1024]; /* SDDL, "" for none */
};
struct service {
    char sids[512];
    char argv[2048]; /* tab-separated */
};
static struct filter filters[64];
static int filter_count;
static struct service services[512];
static int service_count;
static char store_path[4096], decisions_path[4096];

static void paths(void)
{
    if (store_path[0]) return;
    const char *prefix = getenv("WINEPREFIX"), *home = getenv("HOME");
    char base[3800];
    if (prefix && *prefix) snprintf(base, sizeof base, "%s", prefix);
    else snprintf(base, sizeof base, "%s/.wine", home ? home : "");
    snprintf(store_path, sizeof store_path, "%s/drive_c/tavik-standin-wfp/store.txt", base);
    snprintf(decisions_path, sizeof decisions_path, "%s/drive_c/tavik-standin-wfp/decisions.txt", base);
}

static const char *field(const char *line, const char *name, char *out, size_t size)
{
    char tag[32];
    snprintf(tag, sizeof tag, " %s=", name);
    const char *at = strstr(line, tag);
    out[0] = '\0';
    if (!at) return out;
    at += strlen(tag);
    size_t n = strcmp(name, "argv") ? strcspn(at, " \n") : strcspn(at, "\n");
    if (n >= size) n = size - 1;
    memcpy(out, at, n);
    out[n] = '\0';
    return out;
}

/* The store again, when it has changed. */
static void load_store(void)
{
    static struct stat seen;
    static int loaded;
    struct stat now;
    paths();
    if (stat(store_path, &now) != 0) {
        filter_count = service_count = 0;
        loaded = 0;
        return;
    }
    if (loaded && now.st_ino == seen.st_ino && now.st_size == seen.st_size && now.st_mtim.tv_sec == seen.st_mtim.tv_sec &&
        now.st_mtim.tv_nsec == seen.st_mtim.tv_nsec)
        return;
    FILE *f = fopen(store_path, "r");
    if (!f) return;
    filter_count = service_count = 0;
    static char line[8192];
    char value[2048];
    while (fgets(line, sizeof line, f)) {
        if (!strncmp(line, "filter ", 7) && filter_count < (int)(sizeof filters / sizeof filters[0])) {
            struct filter *x = &filters[filter_count];
            x->layer = -1;
            for (int l = 0; l < LAYERS; ++l)
                if (!strcmp(field(line, "layer", value, sizeof value), layer_keys[l])) x->layer = l;
            if (x->layer < 0) continue;
            field(line, "port", value, sizeof value);
            x->port = strcmp(value, "-") ? atoi(value) : -1;
            x->block = !strcmp(field(line, "action", value, sizeof value), "block");
            field(line, "weight", value, sizeof value);
            if (!strncmp(value, "uint8:", 6)) x->weight = strtoull(value + 6, NULL, 10) << 60;
            else if (!strncmp(value, "uint64:", 7)) x->weight = strtoull(value + 7, NULL, 10);
            else x->weight = 0;
            field(line, "sublayer", x->sublayer, sizeof x->sublayer);
            field(line, "user", x->user, sizeof x->user);
            if (!strcmp(x->user, "-")) x->user[0] = '\0';
            ++filter_count;
        } else if (!strncmp(line, "service ", 8) && service_count < (int)(sizeof services / sizeof services[0])) {
            struct service *s = &services[service_count++];
            field(line, "sids", s->sids, sizeof s->sids);
            field(line, "argv", s->argv, sizeof s->argv);
        }
    }
    fclose(f);
    seen = now;
    loaded = 1;
}

static int filtered(int layer, int port)
{
    for (int i = 0; i < filter_count; ++i)
        if (filters[i].layer == layer && (filters[i].port < 0 || filters[i].port == port)) return 1;
    return 0;
}

/* The process at the other end of the request pipe fd, and its command
 * line (arguments separated by NULs). */
static int requester(int fd, char *cmdline, size_t size, size_t *length)
{
    static unsigned long cached_inode;
    static int cached_pid, cached_fd;
    char path[320], link[128], other[128];
    if (fd < 0) return 0;
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(path, link, sizeof link - 1);
    if (n <= 0) return 0;
    link[n] = '\0';
    unsigned long inode = 0;
    if (sscanf(link, "pipe:[%lu]", &inode) != 1) return 0;
    int pid = 0;
    if (inode == cached_inode) {
        snprintf(path, sizeof path, "/proc/%d/fd/%d", cached_pid, cached_fd);
        n = readlink(path, other, sizeof other - 1);
        if (n > 0) {
            other[n] = '\0';
            if (!strcmp(other, link)) pid = cached_pid;
        }
    }
    if (!pid) {
        /* The one process but this one that has the pipe: two would be no answer. */
        int found = 0, found_fd = -1;
        DIR *proc = opendir("/proc");
        struct dirent *e;
        while (proc && (e = readdir(proc))) {
            int candidate = atoi(e->d_name);
            if (candidate <= 0 || candidate == getpid()) continue;
            char fds[64];
            snprintf(fds, sizeof fds, "/proc/%d/fd", candidate);
            DIR *dir = opendir(fds);
            struct dirent *d;
            while (dir && (d = readdir(dir))) {
                if (d->d_name[0] == '.') continue;
                snprintf(path, sizeof path, "/proc/%d/fd/%s", candidate, d->d_name);
                n = readlink(path, other, sizeof other - 1);
                if (n <= 0) continue;
                other[n] = '\0';
                if (strcmp(other, link)) continue;
                if (found && found != candidate) found = -1;
                else if (!found) {
                    found = candidate;
                    found_fd = atoi(d->d_name);
                }
            }
            if (dir) closedir(dir);
        }
        if (proc) closedir(proc);
        if (found <= 0) return 0;
        pid = found;
        cached_inode = inode;
        cached_pid = pid;
        cached_fd = found_fd;
    }
    snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
    int f = open(path, O_RDONLY);
    if (f < 0) return 0;
    ssize_t got = pread(f, cmdline, size - 1, 0);
    close(f);
    if (got <= 0) return 0;
    /* Wine pads the arguments it wrote with NULs. */
    while (got > 0 && cmdline[got - 1] == '\0') --got;
    cmdline[got] = '\0';
    *length = (size_t)got;
    return pid;
}

/* Whether a command line is the one a service is started with. */
static int same_arguments(const char *cmdline, size_t length, const char *argv)
{
    size_t at = 0;
    int first = 1;
    while (*argv || at < length) {
        if (at >= length || !*argv) return 0; /* more arguments on one side */
        const size_t n = strcspn(argv, "\t");
        const char *arg = cmdline + at;
        if (strlen(arg) != n) return 0;
        /* The program's path as Windows compares paths; the rest exactly. */
        if (first ? strncasecmp(arg, argv, n) : strncmp(arg, argv, n)) return 0;
        first = 0;
        at += n + 1;
        argv += n;
        if (*argv == '\t') ++argv;
    }
    return 1;
}

static const char *sid_of(const char *alias)
{
    static const char *const names[][2] = {{"SY", "S-1-5-18"}, {"LS", "S-1-5-19"},    {"NS", "S-1-5-20"},
                                           {"WD", "S-1-1-0"},  {"AU", "S-1-5-11"},    {"BU", "S-1-5-32-545"},
                                           {"BA", "S-1-5-32-544"}, {"IU", "S-1-5-4"}, {"SU", "S-1-5-6"}};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        if (!strcmp(alias, names[i][0])) return names[i][1];
    return alias;
}

static int holds(const char *held, const char *sid)
{
    size_t n = strlen(sid);
    for (const char *p = held; *p;) {
        size_t m = strcspn(p, ",");
        if (m == n && !strncmp(p, sid, n)) return 1;
        p += m;
        if (*p == ',') ++p;
    }
    return 0;
}

/* Whether the DACL grants FWP_ACTRL_MATCH_FILTER (1) to one of the SIDs
 * held: the first ACE that names a SID held and covers the right decides. */
static int grants(const char *sddl, const char *held)
{
    const char *p = strstr(sddl, "D:");
    if (!p) return 0;
    while ((p = strchr(p, '('))) {
        char ace[256];
        const char *end = strchr(p, ')');
        if (!end || (size_t)(end - p) >= sizeof ace) return 0;
        memcpy(ace, p + 1, (size_t)(end - p - 1));
        ace[end - p - 1] = '\0';
        p = end + 1;
        char *parts[6] = {0};
        char *cursor = ace;
        for (int i = 0; i < 6; ++i) parts[i] = strsep(&cursor, ";");
        if (!parts[5]) continue;
        unsigned long rights = 0;
        if (!strncmp(parts[2], "0x", 2)) rights = strtoul(parts[2], NULL, 16);
        else if (strstr(parts[2], "CC") || strstr(parts[2], "GA")) rights = 1;
        if (!(rights & 1) || !holds(held, sid_of(parts[5]))) continue;
        if (!strcmp(parts[0], "A")) return 1;
        if (!strcmp(parts[0], "D")) return 0;
    }
    return 0;
}

static int decide(int layer, int port, const char *held)
{
    for (int i = 0; i < filter_count; ++i) {
        if (filters[i].layer != layer) continue;
        /* The heaviest filter of its sublayer that matches. */
        const struct filter *best = NULL;
        for (int j = 0; j < filter_count; ++j) {
            const struct filter *x = &filters[j];
            if (x->layer != layer || strcmp(x->sublayer, filters[i].sublayer)) continue;
            if (x->port >= 0 && x->port != port) continue;
            if (x->user[0] && !grants(x->user, held)) continue;
            if (!best || x->weight > best->weight) best = x;
        }
        if (best && best->block) return 1;
    }
    return 0;
}

static void note(int refused, int layer, int port, int pid, const char *argv0)
{
    static struct {
        int pid, port, layer, refused;
    } told[512];
    static int told_count;
    for (int i = 0; i < told_count; ++i)
        if (told[i].pid == pid && told[i].port == port && told[i].layer == layer && told[i].refused == refused) return;
    if (told_count < (int)(sizeof told / sizeof told[0])) {
        told[told_count].pid = pid;
        told[told_count].port = port;
        told[told_count].layer = layer;
        told[told_count].refused = refused;
        ++told_count;
    }
    FILE *f = fopen(decisions_path, "a");
    if (!f) return;
    fprintf(f, "%s %s %d %s\n", refused ? "refused" : "allowed", layer_names[layer], port, argv0);
    fclose(f);
}

/* Whether the stand-in's filters refuse this bind or listen (layer: BIND4
 * or LISTEN4; the IPv6 one follows from the family, and a socket of both
 * families meets both). */
static int standin_refuses(int fd, int family, int port, int layer)
{
    /* Before anything here reads a file of its own. */
    const int request = last_read_fd;
    int layers[2], count = 0;
    if (family == AF_INET) layers[count++] = layer;
    else if (family == AF_INET6) {
        int v6only = 1;
        socklen_t size = sizeof v6only;
        layers[count++] = layer + 1;
        if (getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &size) == 0 && !v6only) layers[count++] = layer;
    }
    load_store();
    int any = 0;
    for (int i = 0; i < count; ++i) any |= filtered(layers[i], port);
    if (!any) return 0;
    static char cmdline[8192];
    size_t length = 0;
    const char *held = "S-1-1-0,S-1-5-11,S-1-5-32-545,S-1-5-4,S-1-2-0";
    const int pid = requester(request, cmdline, sizeof cmdline, &length);
    if (!pid) strcpy(cmdline, "(unknown)");
    else
        for (int i = 0; i < service_count; ++i)
            if (same_arguments(cmdline, length, services[i].argv)) held = services[i].sids;
    int refused = 0;
    for (int i = 0; i < count; ++i) {
        if (!filtered(layers[i], port)) continue;
        const int no = decide(layers[i], port, held);
        note(no, layers[i], port, pid, cmdline);
        refused |= no;
    }
    return refused;
}

static unsigned port_of(const struct sockaddr *addr, socklen_t len)
{
    if (addr && addr->sa_family == AF_INET && len >= sizeof(struct sockaddr_in))
        return ntohs(((const struct sockaddr_in *)addr)->sin_port);
    if (addr && addr->sa_family == AF_INET6 && len >= sizeof(struct sockaddr_in6))
        return ntohs(((const struct sockaddr_in6 *)addr)->sin6_port);
    return 0;
}

int bind(int fd, const struct sockaddr *addr, socklen_t len)
{
    static int (*real_bind)(int, const struct sockaddr *, socklen_t);
    if (!real_bind) real_bind = (int (*)(int, const struct sockaddr *, socklen_t))dlsym(RTLD_NEXT, "bind");
    unsigned port = port_of(addr, len);
    if (port && (is_reserved(port) || standin_refuses(fd, addr->sa_family, (int)port, BIND4))) {
        errno = EACCES;
        return -1;
    }
    return real_bind(fd, addr, len);
}

int listen(int fd, int backlog)
{
    static int (*real_listen)(int, int);
    if (!real_listen) real_listen = (int (*)(int, int))dlsym(RTLD_NEXT, "listen");
    struct sockaddr_storage at;
    socklen_t len = sizeof at;
    if (getsockname(fd, (struct sockaddr *)&at, &len) == 0) {
        unsigned port = port_of((const struct sockaddr *)&at, len);
        if (port && standin_refuses(fd, at.ss_family, (int)port, LISTEN4)) {
            errno = EACCES;
            return -1;
        }
    }
    return real_listen(fd, backlog);
}
