#pragma once
// The program's logo and the action pictures, drawn at start so that the program carries no
// picture files.
#include <QIcon>
#include <QString>

namespace joskar {

QIcon LogoIcon();
// By the picture's file name: "open.png", "writetqfp.png", "verify.png", "erasetqfp.png",
// "BlankCheck.png", "Reset.png", "help.png"; an empty icon for any other name.
QIcon ActionIcon(const QString& name);

}  // namespace joskar
