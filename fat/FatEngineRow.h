// The FAT and exFAT engines' rows in the scan engine registry: the
// engines' rules for the file model and, registered with them, their parts
// (ScanEngineRegistry.h).
// The words that name these engines in code; scripts/check-engine-names
// refuses them in scan/.
// Engine words: FAT EXFAT Fat ExFat fat exfat exFAT
#pragma once

struct EngineRow;

// The row: the engine's rules alone, without its parts.
EngineRow FatEngineRow();
EngineRow ExFatEngineRow();

// Registers the row alone; the engine's registrations register it too.
void RegisterFatEngineRow();
// exFAT's row.
void RegisterExFatEngineRow();
// The engine's whole read-only registration, one row for a recovery: its
// rules with its parts (its complete search, its read-only quick search, the
// folder properties of its trees, its decoder); a recovery's composition
// registers it once.
void RegisterFatEngine();  // FAT12, FAT16 and FAT32
void RegisterExFatEngine();
// The volume analysers of the disk list, registered with storage: FAT's
// (with its boot-sector and label readers) looks second at a start, after
// NTFS's, and exFAT's third.
void RegisterFatVolumeAnalyser();
void RegisterExFatVolumeAnalyser();
