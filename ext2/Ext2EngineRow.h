// The Ext2 engine's row in the scan engine registry: the
// engine's rules for the file model and, registered with them, its parts
// (ScanEngineRegistry.h).
// The words that name this engine in code; scripts/check-engine-names
// refuses them in scan/.
// Engine words: EXT2 EXT3 EXT4 Ext2 Ext3 Ext4 ext2 ext3 ext4
#pragma once

struct EngineRow;

// The row: the engine's rules alone, without its parts.
EngineRow Ext2EngineRow();

// Registers the row alone; the engine's registrations register it too.
void RegisterExt2EngineRow();
// The engine's whole read-only registration, one row for a recovery: its
// rules with its parts (its complete search, its read-only quick search, the
// folder properties of its trees, its decoder); a recovery's composition
// registers it once.
void RegisterExt2Engine();  // Ext2 and Ext3 (the probe lists Ext4 as Ext3)
// The volume analyser of the disk list, registered with storage; looks last
// at a start.
void RegisterExt2VolumeAnalyser();
