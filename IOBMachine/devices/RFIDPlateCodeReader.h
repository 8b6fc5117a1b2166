#pragma once
// What the board object uses of the RFID plate-code reader: one read of the four plate
// codes. The reader's device class implements it.
class RFIDPlateCodeReader {
public:
    virtual ~RFIDPlateCodeReader() = default;
    // True when the codes were read; a code that could not be read is -2.
    virtual bool ReadCodes(int& left, int& right, int& third, int& fourth) = 0;
};
