// Named pipes: "\\.\pipe\NAME", local to the machine, names compared without case.
//
// A server creates instances of a name with CreateNamedPipeW; a client opens one with
// CreateFileW (files.h). A fresh instance listens at once: a client that arrives before
// ConnectNamedPipe is called makes that call fail with ERROR_PIPE_CONNECTED. CreateFileW
// fails with ERROR_FILE_NOT_FOUND when no instance of the name exists and with
// ERROR_PIPE_BUSY when every instance has its client; WaitNamedPipeW waits until one
// listens. After DisconnectNamedPipe an instance takes no client until ConnectNamedPipe is
// called again.
//
// Message-type pipes keep each write as one message of any size (a zero-length write is a
// message too). In message read mode a read returns one message; when the buffer is
// smaller it fails with ERROR_MORE_DATA having filled the buffer, and the next read goes on
// with the rest. In byte read mode reads run across message boundaries and return when the
// buffer is full or no further whole message is there. Reads fail with ERROR_BROKEN_PIPE
// once the other end is closed and the data is read, ERROR_PIPE_NOT_CONNECTED after
// DisconnectNamedPipe; writes fail with ERROR_NO_DATA when the other end is gone.
//
// On the host, a name is a SOCK_SEQPACKET socket under <machine>/run/pipes/, bound by the
// first process that creates an instance of it; another process creating the same name
// while it is served fails with ERROR_ACCESS_DENIED. A null DACL in the security
// attributes lets any process of the machine connect; otherwise only the owner's.
#pragma once

#include "win32/kernel32/overlapped.h"
#include "win32/types.h"

namespace win32 {

constexpr DWORD PIPE_ACCESS_INBOUND = 0x1;
constexpr DWORD PIPE_ACCESS_OUTBOUND = 0x2;
constexpr DWORD PIPE_ACCESS_DUPLEX = 0x3;
constexpr DWORD FILE_FLAG_FIRST_PIPE_INSTANCE = 0x00080000;
constexpr DWORD PIPE_TYPE_BYTE = 0x0;
constexpr DWORD PIPE_TYPE_MESSAGE = 0x4;
constexpr DWORD PIPE_READMODE_BYTE = 0x0;
constexpr DWORD PIPE_READMODE_MESSAGE = 0x2;
constexpr DWORD PIPE_WAIT = 0x0;
constexpr DWORD PIPE_NOWAIT = 0x1;
constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;
constexpr DWORD NMPWAIT_USE_DEFAULT_WAIT = 0;
constexpr DWORD NMPWAIT_WAIT_FOREVER = 0xFFFFFFFF;

// Returns INVALID_HANDLE_VALUE on failure: ERROR_INVALID_NAME for a name that is not
// "\\.\pipe\" and a name (which may hold backslashes), ERROR_PATH_NOT_FOUND for another
// device's name, ERROR_INVALID_PARAMETER for bad modes or instance counts,
// ERROR_PIPE_BUSY when max_instances are in use, ERROR_ACCESS_DENIED when another process
// serves the name or FILE_FLAG_FIRST_PIPE_INSTANCE finds one. The buffer sizes are hints.
WIN32_IMPORT HANDLE WINAPI CreateNamedPipeW(LPCWSTR name, DWORD open_mode, DWORD pipe_mode,
                                            DWORD max_instances, DWORD out_buffer_size,
                                            DWORD in_buffer_size, DWORD default_timeout,
                                            LPSECURITY_ATTRIBUTES attributes);
WIN32_IMPORT BOOL WINAPI ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);
// Ends the instance's connection: unread data is dropped, pending operations on the
// instance complete with ERROR_PIPE_NOT_CONNECTED, the client's next operations fail.
WIN32_IMPORT BOOL WINAPI DisconnectNamedPipe(HANDLE pipe);
// TRUE once an instance of the name listens; FALSE with ERROR_SEM_TIMEOUT after the
// time-out (NMPWAIT_USE_DEFAULT_WAIT: the server's default, 50 ms when it gave 0), or
// ERROR_FILE_NOT_FOUND when the name is not served.
WIN32_IMPORT BOOL WINAPI WaitNamedPipeW(LPCWSTR name, DWORD timeout);
// Only the read mode can be changed; the other arguments must be null.
WIN32_IMPORT BOOL WINAPI SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode,
                                                 LPDWORD max_collection_count,
                                                 LPDWORD collect_data_timeout);
// Copies up to buffer_size bytes without removing them (of the next message only, for a
// message pipe); reports the bytes waiting in the pipe and those of the next message past the
// bytes copied (for a byte pipe, 0 less the bytes copied, wrapped, as Windows reports it).
WIN32_IMPORT BOOL WINAPI PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD buffer_size,
                                       LPDWORD bytes_read, LPDWORD total_bytes_avail,
                                       LPDWORD bytes_left_this_message);

// For CreateFileW: true when the path names a pipe ("\\.\pipe\...").
bool IsPipeName(LPCWSTR path);
// For CreateFileW: opens the client end of a named pipe.
HANDLE OpenNamedPipeClient(LPCWSTR name, DWORD desired_access, DWORD flags_and_attributes);

}  // namespace win32
