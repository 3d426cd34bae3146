// SPDX-License-Identifier: MIT
// Checks the table generated from ui/dist at build time.
#include "embedded_assets.h"

#include <QtTest>

#include <set>

using namespace brimvale::host;

// Walks the table of embedded assets and checks that lookup by key, decompression and the recorded
// sizes agree with it, then probes single keys and the mix of font files.
class EmbeddedAssetsTest : public QObject {
    Q_OBJECT

private slots:
    void everyFileIsFoundByItsKeyAndDecompressesWhole() {
        const auto assets = embeddedAssets();
        QVERIFY(!assets.empty());
        std::set<std::string_view> keys;
        for (const EmbeddedAsset& asset : assets) {
            QVERIFY(asset.key.starts_with('/'));
            // insert() reports false for a key already seen, so a duplicate fails here and is
            // named.
            QVERIFY2(keys.insert(asset.key).second, std::string(asset.key).c_str());
            // Compares addresses: the lookup must return the table's own entry, not an equal copy.
            QCOMPARE(findEmbeddedAsset(asset.key), &asset);
            QCOMPARE(decompressAsset(asset).size(), asset.size);
        }
    }

    void theStartPageIsThereAndUnknownKeysAreNot() {
        const EmbeddedAsset* index = findEmbeddedAsset("/index.html");
        QVERIFY(index);
        const std::string html = decompressAsset(*index);
        QVERIFY(html.find("id=\"root\"") != std::string::npos);
        // Near misses of real keys: the lookup is exact, with no start-page fallback, case folding
        // or added slash.
        for (const char* absent : {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/assets/"})
            QVERIFY2(!findEmbeddedAsset(absent), absent);
    }

    void fontsAreEmbeddedInBothForms() {
        int woff = 0, woff2 = 0;
        for (const EmbeddedAsset& asset : embeddedAssets()) {
            if (asset.key.ends_with(".woff2")) ++woff2;
            else if (asset.key.ends_with(".woff")) ++woff;
        }
        QVERIFY(woff > 0);
        // Compares counts only, not names.
        QCOMPARE(woff, woff2);
    }
};

QTEST_GUILESS_MAIN(EmbeddedAssetsTest)
#include "embedded_assets_test.moc"
