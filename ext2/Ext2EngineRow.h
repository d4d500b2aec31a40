// The Ext2 engine's row in the scan engine registry: what the file model
// needs to know of it beyond its factories (ScanEngineRegistry.h).
// The words that name this engine in code; scripts/check-engine-names
// refuses them in scan/.
// Engine words: EXT2 EXT3 EXT4 Ext2 Ext3 Ext4 ext2 ext3 ext4
#pragma once

// Registers the row; the engine's search registrations call it too.
void RegisterExt2EngineRow();
// The engine's read-only parts for a recovery (its row, its searches, its
// readers); a recovery's composition registers it once.
void RegisterExt2Engine();  // Ext2 and Ext3 (the probe lists Ext4 as Ext3)
// The volume analyser of the disk list, registered with storage; looks last
// at a start.
void RegisterExt2VolumeAnalyser();
