// Every fixed text the installer prints, byte for byte, in one place.
//
// Texts with a %s are printf formats. The texts the installer adds for its
// own refusals (overlong paths, entries outside the product or through a
// link, blanks that a command could not carry, an unreadable list, names
// that match several files of the image, a manifest that is unreadable or
// that a file does not match) are at the end; each of them is followed by kTerminated.
#pragma once

namespace csdkit::installer::texts {

inline constexpr const char* kNotice[] = {
    "This Lumetra C++ for Tarnis Corrective Service Diskette (CSD)\n",
    "can only be installed on your machine if :\n",
    "\n",
    "You have performed a basic install from CD-ROM, diskette or\n",
    "from a server to which the CD-ROM/diskettes were copied to\n",
    "OR\n",
    "You have copied the CD-ROM to a server and your users\n",
    "are performing shared installs from the server.\n",
    "\n",
    "Users who have performed a shared install will have to\n",
    "delete and re-install once this CSD has been applied to\n",
    "the server.                                            \n",
    "\n",
    "\n",
};

inline constexpr const char* kShareInstalled[] = {
    "This CSD cannot be applied since you have share installed this\n",
    "product. You must delete the product and:\n",
    "\n",
    "Perform a basic install OR\n",
    "If you have installed from a server, apply the CSD to the server and re-install\n",
};

inline constexpr const char* kImagePrompt[] = {
    "Lumetra C++ for Tarnis has not been installed on this machine.\n",
    "\n",
    "If you copied the CD-ROM image to this machine/server \n",
    "please enter the directory to which you copied\n",
    "the image to (e.g. x:\\keldo\\), otherwise press enter.\n\n",
};

inline constexpr const char* kNoInstallFile = "An install file could not be found\n";
inline constexpr const char* kTerminated = "The CSD installation has been terminated\n";
inline constexpr const char* kNoList = "The service.lst file could not be opened\n";
inline constexpr const char* kUpdating = "Updating : %s . . .\n";
inline constexpr const char* kUncompressFailed = "An error occurred uncompressing file %s\n";
inline constexpr const char* kUpdatingPackage = "\nPlease wait updating package file..\n\n";
inline constexpr const char* kInstalled = "The CSD has been installed successfully.\n";

// The service-level check.
inline constexpr const char* kNoCurrentDirectory =
    "Error occurred when trying to get current working directory\n";
inline constexpr const char* kLevelOlder =
    "Cannot install service level %s over a later service level %s\n";
inline constexpr const char* kLevelAbout =
    "About to install service level %s over service level %s\n";
inline constexpr const char* kLevelUnknown =
    "Cannot install CSD as the current service level cannot be determined\n";
// Standard error, before the system's text for the error.
inline constexpr const char* kLevelFileError = "error occurred";

// The installer's own refusals.
inline constexpr const char* kTooLong = "The %s would be longer than 799 characters\n";
inline constexpr const char* kOutsideProduct =
    "The list entry %s names a file outside the product directory\n";
inline constexpr const char* kBlankInPath =
    "The path %s contains a blank, which a command line cannot carry\n";
inline constexpr const char* kListUnreadable = "The service.lst file could not be read\n";
inline constexpr const char* kThroughLink =
    "The list entry %s names a file reached through a symbolic link in the product directory\n";
inline constexpr const char* kAmbiguousName =
    "The list entry %s matches more than one file of the image that differ only in case\n";
inline constexpr const char* kManifestUnreadable = "The service.sha file could not be read: %s\n";
inline constexpr const char* kNotInManifest = "The list entry %s is not in the service.sha file\n";
inline constexpr const char* kManifestMismatch =
    "The file %s does not match the service.sha file\n";

// Standard error: the program's name in its own lines, and the line for an
// output that can no longer be written (the reader of a pipe has gone).
inline constexpr const char* kProgram = "csdinstall";
// Why an entry failed: the file, then the reason (the system's text or the
// decoder's error). An expansion's comes after kUncompressFailed.
inline constexpr const char* kExpandFailed = "csdinstall: cannot expand %s: %s\n";
inline constexpr const char* kCopyFailed = "csdinstall: cannot copy %s to %s: %s\n";
// In place of kInstalled when the package file was not updated.
inline constexpr const char* kPackageNotUpdated =
    "csdinstall: the package file %s has not been updated (%s); the CSD's files are in place\n";
// One installation at a time per image.
inline constexpr const char* kImageBusy =
    "csdinstall: %s is being changed by another installation or by csdkit apply; run csdinstall "
    "again once it has ended\n";
inline constexpr const char* kImageNotLocked = "csdinstall: %s cannot be locked: %s\n";
inline constexpr const char* kApplyUnfinished =
    "csdinstall: an apply or rollback on %s is unfinished (%s is there); run 'csdkit status %s', "
    "which recovers it, then run csdinstall again\n";
inline constexpr const char* kOutputLost =
    "csdinstall: the output cannot be written (%s); the installation has been stopped\n";

}  // namespace csdkit::installer::texts
