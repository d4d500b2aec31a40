// Service control of the mount driver. The writer (CMountDriverDevice) is
// part of the program, so there is no service to start, stop or wait for:
// these answer that it runs.
#pragma once
#ifndef VANTOREL_DISK_WRITER
#error "a disk writer's header: only code that links a disk writer's library (a scrub library, the erase runs) includes it"
#endif

// True: the writer runs (an already running service counts as started).
bool StartDriverService(const char* serviceName);
// False: the writer cannot be stopped; it keeps running.
bool StopDriverService(const char* serviceName);
// False: there is no service database to lock.
bool IsServiceDatabaseLocked();
// False at the first check: the database is never locked.
bool WaitServiceDatabaseUnlocked();
