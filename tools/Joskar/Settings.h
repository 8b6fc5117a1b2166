#pragma once
// The write options dialog. Setting "Config Bits" asks once per dialog whether the user
// really means it, since new configuration bits can leave the board unreachable over USB.
#include <QDialog>
#include <memory>

class QCheckBox;
class QDialogButtonBox;
class QGroupBox;
class QRadioButton;

namespace joskar {

class Settings : public QDialog {
    Q_OBJECT

public:
    explicit Settings(QWidget* parent = nullptr);
    ~Settings() override;

    void EnableEepromOptions(bool enable);
    void SetHasConfig(bool hasConfig);
    void SetWriteFlash(bool on);
    void SetWriteConfig(bool on);
    void SetWriteEeprom(bool on);
    void SetPreserveEeprom(bool on);

    bool WriteFlash() const { return writeFlash_; }
    bool WriteConfig() const { return writeConfig_; }
    bool WriteEeprom() const { return writeEeprom_; }
    bool PreserveEeprom() const { return preserveEeprom_; }

private slots:
    void on_ConfigBitsCheckBox_toggled(bool checked);
    void on_buttonBox_accepted();

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Ui {
        QGroupBox* writeOptions;
        QCheckBox* flash;
        QCheckBox* config;
        QRadioButton* eeprom;
        QRadioButton* preserve;
        QDialogButtonBox* buttons;
    };
    void SetTexts();

    std::unique_ptr<Ui> ui_;
    bool writeFlash_ = false;
    bool writeEeprom_ = false;
    bool writeConfig_ = false;
    bool preserveEeprom_ = false;
    bool hasEeprom_ = false;
    bool hasConfig_ = false;
    bool warningShown_ = false;
    bool holdWarning_ = false;
};

}  // namespace joskar
