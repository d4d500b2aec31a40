// The NTFS engine's row in the scan engine registry: what the file model
// needs to know of it beyond its factories (ScanEngineRegistry.h).
// The words that name this engine in code; scripts/check-engine-names
// refuses them in scan/.
// Engine words: NTFS Ntfs ntfs
#pragma once

// Registers the row; the engine's search registrations call it too.
void RegisterNTFSEngineRow();
// The engine's read-only parts for a recovery (its row, its searches, its
// readers); a recovery's composition registers it once.
void RegisterNTFSEngine();
// The volume analyser of the disk list (and its boot-sector and label
// readers), registered with storage; looks first at a start.
void RegisterNTFSVolumeAnalyser();
