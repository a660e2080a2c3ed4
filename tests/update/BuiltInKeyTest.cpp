// A build with the publisher's key fixed into it (the way a published build
// is made) uses that key and never the UpdatePublicKey setting.
#include "update/Minisign.h"
#include "update/ReleaseCheck.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(UpdateBuiltInKey, winsOverTheSetting)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    ASSERT_TRUE(update::hasBuiltInKey());
    const QString builtIn = QStringLiteral(FIXED_KEY_LINE);
    const char *settings[] = {"", "RWQ1WB1ccSAt3zF6qqvD6TFCLaz9DneHSCeyTbYifrkeT1CxPQtRWEIK", "garbage"};
    for (const char *setting : settings) {
        qputenv("VAVUR_UPDATE_PUBLIC_KEY", setting);
        EXPECT_EQ(update::publisherKeyText(), builtIn) << setting;
    }
    const QByteArray text = update::publisherKeyText().toLatin1();
    EXPECT_TRUE(minisign::parsePublicKey(std::string_view(text.constData(), size_t(text.size()))));
}
