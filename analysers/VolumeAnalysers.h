// The volume analysers of every file-system engine, registered with storage
// (storage/VolumeAnalyserRegistry.h): one line per engine, each calling the
// engine's own registration. The program's main and vtctl call
// RegisterVolumeAnalysers at start, before any disk is listed; so does every
// test that lists volumes or partitions.
#pragma once

// Registers every engine's analyser (NTFS and FAT with their boot-sector and
// label readers, exFAT, HFS+ and Ext2). Calling it again changes nothing.
void RegisterVolumeAnalysers();
