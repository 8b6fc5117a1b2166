#include "tools/Joskar/Settings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGroupBox>
#include <QMessageBox>
#include <QRadioButton>

#include "tools/Joskar/Icons.h"

namespace joskar {

Settings::Settings(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui>()) {
    setObjectName("Settings");
    resize(402, 190);
    setWindowIcon(LogoIcon());
    ui_->writeOptions = new QGroupBox(this);
    ui_->writeOptions->setObjectName("WriteOptionsGroupBox");
    ui_->writeOptions->setGeometry(20, 10, 361, 151);
    ui_->flash = new QCheckBox(ui_->writeOptions);
    ui_->flash->setObjectName("FlashProgramMemorycheckBox");
    ui_->flash->setGeometry(17, 30, 201, 19);
    ui_->config = new QCheckBox(ui_->writeOptions);
    ui_->config->setObjectName("ConfigBitsCheckBox");
    ui_->config->setGeometry(17, 60, 201, 19);
    // Radio buttons of one parent exclude each other.
    ui_->eeprom = new QRadioButton(ui_->writeOptions);
    ui_->eeprom->setObjectName("EepromCheckBox");
    ui_->eeprom->setGeometry(17, 90, 201, 19);
    ui_->preserve = new QRadioButton(ui_->writeOptions);
    ui_->preserve->setObjectName("PreserveEepromCheckBox");
    ui_->preserve->setGeometry(17, 120, 201, 19);
    ui_->buttons = new QDialogButtonBox(this);
    ui_->buttons->setObjectName("buttonBox");
    ui_->buttons->setGeometry(30, 150, 341, 51);
    ui_->buttons->setOrientation(Qt::Horizontal);
    ui_->buttons->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(ui_->buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui_->buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    SetTexts();
    QMetaObject::connectSlotsByName(this);
}

Settings::~Settings() = default;

void Settings::SetTexts() {
    setWindowTitle(tr("Settings"));
    ui_->writeOptions->setTitle(tr("Write Options"));
    ui_->flash->setText(tr("FLASH Program Memory"));
    ui_->config->setText(tr("Config Bits"));
    ui_->eeprom->setText(tr("EEPROM from hex file"));
    ui_->preserve->setText(tr("Preserve EEPROM"));
}

void Settings::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) SetTexts();
}

void Settings::EnableEepromOptions(bool enable) {
    hasEeprom_ = enable;
    ui_->eeprom->setEnabled(enable);
    ui_->preserve->setEnabled(enable);
}

void Settings::SetHasConfig(bool hasConfig) { hasConfig_ = hasConfig; }

void Settings::SetWriteFlash(bool on) {
    writeFlash_ = on;
    ui_->flash->setChecked(on);
}

void Settings::SetWriteConfig(bool on) {
    if (!hasConfig_) return;
    writeConfig_ = on;
    // The option was chosen in an earlier dialog: no warning for setting it up.
    holdWarning_ = true;
    ui_->config->setChecked(on);
    holdWarning_ = false;
}

void Settings::SetWriteEeprom(bool on) {
    if (!hasEeprom_) return;
    writeEeprom_ = on;
    ui_->eeprom->setChecked(on);
}

void Settings::SetPreserveEeprom(bool on) {
    if (!hasEeprom_) return;
    preserveEeprom_ = on;
    ui_->preserve->setChecked(on);
}

void Settings::on_ConfigBitsCheckBox_toggled(bool checked) {
    if (!checked || warningShown_ || holdWarning_) return;
    const QString text =
            tr("Writing Config Bits is not a safe bootloader operation.\n"
               "\n"
               "The device and bootloader may stop functioning if the new config bit settings "
               "are\n"
               "not compatible with USB operation.\n"
               "When the bootloader becomes inoperable, restoring the device will not be "
               "possible\n"
               "without dedicated external chip programming tools.\n"
               "\n"
               "Are you sure you wish to enable the \"Write Config Bits\" option?");
    if (QMessageBox::warning(this, tr("Warning!"), text, QMessageBox::Ok | QMessageBox::Cancel,
                             QMessageBox::Cancel) == QMessageBox::Ok)
        warningShown_ = true;
    else
        ui_->config->setChecked(false);
}

void Settings::on_buttonBox_accepted() {
    writeFlash_ = ui_->flash->isChecked();
    writeConfig_ = ui_->config->isChecked();
    writeEeprom_ = ui_->eeprom->isChecked();
    preserveEeprom_ = ui_->preserve->isChecked();
}

}  // namespace joskar
