// The FAT and exFAT engines' rows in the scan engine registry: what the file model
// needs to know of it beyond its factories (ScanEngineRegistry.h).
// The words that name these engines in code; scripts/check-engine-names
// refuses them in scan/.
// Engine words: FAT EXFAT Fat ExFat fat exfat exFAT
#pragma once

// Registers the row; the engine's search registrations call it too.
void RegisterFatEngineRow();
// exFAT's row.
void RegisterExFatEngineRow();
// The engine's read-only parts for a recovery (its row, its searches, its
// readers); a recovery's composition registers it once.
void RegisterFatEngine();  // FAT12, FAT16 and FAT32
void RegisterExFatEngine();
// The volume analysers of the disk list, registered with storage: FAT's
// (with its boot-sector and label readers) looks second at a start, after
// NTFS's, and exFAT's third.
void RegisterFatVolumeAnalyser();
void RegisterExFatVolumeAnalyser();
