#pragma once

class IniFile;

// Implemented by every object that reads a shared ini file and must re-read its settings
// when another object saves that file with the notify flag.
class IniObserver {
public:
    // Called on the saving thread, outside the file's lock; context is what the writer passed.
    virtual void OnIniFileChanged(IniFile* file, void* context) = 0;

protected:
    ~IniObserver() = default;
};
