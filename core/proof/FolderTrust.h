// Whether the folder this program runs from could have been changed by
// anyone but the machine's administrators: where a build cannot prove its
// own copy, the folder it runs from is all there is to trust.
#pragma once

// Whether anyone but SYSTEM, Administrators and TrustedInstaller could have
// put another program in place of the one that runs: through the folder it
// runs from (its DACL or its owner), or by renaming that folder or one of
// its parents. A folder whose security cannot be read counts as such.
bool FolderMayBeSwapped() noexcept;
// The folder this program runs from; false when it cannot be told.
bool RunningFolder(wchar_t* folder, unsigned long size) noexcept;
