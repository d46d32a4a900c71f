#pragma once
// The measurement function library: flat functions that take the board index
// first. This header is its front door: library start-up, board open and
// close (with the bring-up of a board whose kernel does not run), the small
// board queries and the library's registry settings.
#include <cstdint>
#include <string>

#include "functions/REALTIME_SETTINGS.h"

// The library's areas: scan list, sample clock, acquisition control, block
// data, single values and D/A, counters, digital ports.
#include "functions/Acquisition.h"
#include "functions/BlockData.h"
#include "functions/CounterTimer.h"
#include "functions/DigitalPorts.h"
#include "functions/SampleClock.h"
#include "functions/ScanList.h"
#include "functions/SingleValues.h"

// Kernel files: the four-module board gets its own.
inline constexpr const char* kKernelFileName = "KX4KRNL.QPCI";
inline constexpr const char* kFourModuleKernelFileName = "KX4ZENTRIX.QPCI";
inline constexpr const char* kUsbKernelFileName = "KX4USB.QPCI";

void InitLibrary(const std::string& ModuleName);
std::string GetModuleDirectory(const std::string& ModuleName);
std::string GetProgramDirectory();

// 1 = open and usable (also a board left open with its kernel not running
// after a missing kernel file or a refused download), 0 = failed.
int32_t OpenBoard(int32_t Board);
// The board's remaining open count; 0 for a board that is not open.
int32_t CloseBoard(int32_t Board);

// The kernel identification text into Text (51 characters with the
// terminating zero).
bool ReadKernelId(int32_t Board, char* Text);
std::string GetKernelIdText(int32_t Board);
std::string GetDriverVersionText(int32_t Board);
int32_t IsKernelRunning(int32_t Board);
int32_t ForceKernelReload(int32_t Board);

int32_t ReadMaxADBufferSize();
bool ReadUseSWADTeil(int32_t Board);

// The program's own file name, whole, as the system reports it.
std::string ProgramFileName();
