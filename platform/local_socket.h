// Stand-in for the platform's local sockets: Linux abstract-namespace AF_UNIX
// stream sockets. Parallel tests isolate themselves with `unshare -n`.
#pragma once

constexpr int ANDROID_SOCKET_NAMESPACE_ABSTRACT = 0;
constexpr int ANDROID_SOCKET_NAMESPACE_RESERVED = 1;
constexpr int ANDROID_SOCKET_NAMESPACE_FILESYSTEM = 2;

// Binds s to name and starts listening. 0 on success, -1 with errno set.
int socket_local_server_bind(int s, const char *name, int namespace_id);
// Creates a socket of type, binds and listens on name. The descriptor, or -1.
int socket_local_server(const char *name, int namespace_id, int type);
// Connects fd to name. 0 on success, -1 with errno set.
int socket_local_client_connect(int fd, const char *name, int namespace_id, int type);
// Creates a socket of type and connects it to name. The descriptor, or -1.
int socket_local_client(const char *name, int namespace_id, int type);
