#pragma once

// The binary interface of the EtherCAT master library: plain C, no Qt, shared by the tool's
// loader (Ethercat) and the simulated library (sim/ethercat). Every entry point uses stdcall on
// 32-bit Windows and the platform's C convention elsewhere, and returns a 32-bit int
// (sm_intoOp2 nothing). Texts are zero-terminated strings in the local 8-bit encoding; the texts
// the library hands back stay owned by the library.

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define SOEM_CALL __stdcall
#else
#define SOEM_CALL
#endif

#ifdef __cplusplus
extern "C"
{
#endif

    // names: 2 entries, zeroed by the caller; the library fills up to two adapter names.
    typedef int(SOEM_CALL* SoemConnectEthercatFn)(char** names);
    // names: 100 entries, zeroed by the caller; entry i names slave i + 1.
    typedef int(SOEM_CALL* SoemInitsFn)(const char* adapter, int* slaveCount, char** names);
    typedef int(SOEM_CALL* SoemPcapPlayback2Fn)(const char* adapter, const char* file);
    typedef void(SOEM_CALL* SoemSmIntoOp2Fn)(const char* adapter, int state);
    typedef int(SOEM_CALL* SoemSdoIReadFn)(int slave, int index, int subIndex, int32_t* value);
    typedef int(SOEM_CALL* SoemSdoIRead16Fn)(int slave, int index, int subIndex, int16_t* value);
    typedef int(SOEM_CALL* SoemSdoUReadFn)(int slave, int index, int subIndex, uint32_t* value);
    typedef int(SOEM_CALL* SoemSdoIWriteFn)(int slave, int index, int subIndex, int32_t value);
    typedef int(SOEM_CALL* SoemSdoUWriteFn)(int slave, int index, int subIndex, uint32_t value);
    typedef int(SOEM_CALL* SoemFirmwareUpdateFn)(const char* adapter, int slave, const char* path,
                                                 int password, const char* fileName);

#ifdef __cplusplus
}
#endif
