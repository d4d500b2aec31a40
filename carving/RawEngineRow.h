// The carver's row in the scan engine registry: the
// engine's rules for the file model and, registered with them, its parts
// (ScanEngineRegistry.h).
// The words that name this engine in code; scripts/check-engine-names
// refuses them in scan/.
// Engine words: RAW
#pragma once

struct EngineRow;

// The row: the engine's rules alone, without its parts.
EngineRow RawEngineRow();

// Registers the row alone; the engine's registrations register it too.
void RegisterRawEngineRow();
// The engine's whole read-only registration, one row for a recovery: its
// rules with its parts (its complete search, its read-only quick search, the
// folder properties of its trees, its decoder); a recovery's composition
// registers it once.
void RegisterRawEngine();
