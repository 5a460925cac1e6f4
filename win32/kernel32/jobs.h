// Job objects: a set of processes, and the processes they start. The machine tool's agent
// inside a Windows system waits on one for a program's whole tree; the stand-in has none.
#pragma once

#include "win32/types.h"

namespace win32 {

constexpr DWORD JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO = 4;
constexpr DWORD JOB_OBJECT_MSG_NEW_PROCESS = 6;
constexpr DWORD JOB_OBJECT_MSG_EXIT_PROCESS = 7;
constexpr DWORD JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS = 8;

enum JOBOBJECTINFOCLASS { JobObjectAssociateCompletionPortInformation = 7 };

struct JOBOBJECT_ASSOCIATE_COMPLETION_PORT {
  LPVOID CompletionKey;
  HANDLE CompletionPort;
};

WIN32_IMPORT HANDLE WINAPI CreateJobObjectW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name);
WIN32_IMPORT BOOL WINAPI AssignProcessToJobObject(HANDLE job, HANDLE process);
WIN32_IMPORT BOOL WINAPI SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS info_class,
                                                 LPVOID info, DWORD length);

}  // namespace win32
