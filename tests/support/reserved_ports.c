/* Preloaded into the test prefix's wineserver, which binds the sockets of
 * every Windows program in the prefix. The ports listed (comma-separated) in
 * TAVIK_RESERVED_PORTS are refused as Windows refuses a port of an excluded
 * range: with an access error, which programs see as WSAEACCES. This is the
 * only way to have the system keep a port from programs under Wine. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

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

int bind(int fd, const struct sockaddr *addr, socklen_t len)
{
    static int (*real_bind)(int, const struct sockaddr *, socklen_t);
    unsigned port = 0;
    if (!real_bind) real_bind = (int (*)(int, const struct sockaddr *, socklen_t))dlsym(RTLD_NEXT, "bind");
    if (addr && addr->sa_family == AF_INET && len >= sizeof(struct sockaddr_in))
        port = ntohs(((const struct sockaddr_in *)addr)->sin_port);
    else if (addr && addr->sa_family == AF_INET6 && len >= sizeof(struct sockaddr_in6))
        port = ntohs(((const struct sockaddr_in6 *)addr)->sin6_port);
    if (port && is_reserved(port)) {
        errno = EACCES;
        return -1;
    }
    return real_bind(fd, addr, len);
}
