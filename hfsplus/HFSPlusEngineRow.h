// The HFSPlus engine's row in the scan engine registry: what the file model
// needs to know of it beyond its factories (ScanEngineRegistry.h).
// The words that name this engine in code; scripts/check-engine-names
// refuses them in scan/.
// Engine words: HFS Hfs hfs
#pragma once

// Registers the row; the engine's search registrations call it too.
void RegisterHFSPlusEngineRow();
// The engine's read-only parts for a recovery (its row, its searches, its
// readers); a recovery's composition registers it once.
void RegisterHFSPlusEngine();
// The volume analyser of the disk list, registered with storage; looks
// fourth at a start (after NTFS's, FAT's and exFAT's).
void RegisterHFSPlusVolumeAnalyser();
