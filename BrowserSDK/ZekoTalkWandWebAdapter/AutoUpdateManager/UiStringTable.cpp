/*
 * Holds the texts of the update notifications for each language and hands them out as UTF-16. A
 * lookup picks the row of the layout's language, falls back to the 1033 row when that language or
 * its text is lacking, then converts the text and cuts it to length. The overload without a layout
 * takes one from the environment and follows the same path.
 */
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/UiStringTable.h"

#include <algorithm>

#include "runtime/UtfConversion.h"

namespace adapter {

namespace {

constexpr std::uint16_t kEnglishUnitedStates = 1033;
constexpr std::size_t kMaxUnits = 255;
constexpr std::string_view kTitle = "Zelcor TalkWand Web Adapter";

// Compares the whole id, not just its primary language: 2057 finds its own row, but 3081 (English,
// Australia) matches neither 1033 nor 2057 and gives nullptr. The pointer refers to the static
// table, so nobody has to free it.
const UiStringLanguage* Find(std::uint16_t language) {
  const auto found = std::find_if(kUiStringTable.begin(), kUiStringTable.end(),
                                  [language](const UiStringLanguage& entry) { return entry.language == language; });
  return found == kUiStringTable.end() ? nullptr : &*found;
}

std::string_view Text(const UiStringLanguage& entry, std::uint32_t id) {
  switch (id) {
    case kUiNotificationTitle:
      return entry.title;
    case kUiUpdateFailed:
      return entry.failure;
    case kUiUpdateSucceeded:
      return entry.success;
    default:
      // The empty view is how an unknown id is told to LoadUiString.
      return {};
  }
}

}  // namespace

// The 1033 row has to stay, because the fallback dereferences it without a test. The size must
// follow the number of rows: with too few, the rest would be zero-filled entries of language 0
// with empty texts.
const std::array<UiStringLanguage, 15> kUiStringTable = {{
    {1027, kTitle, "No s'ha pogut actualitzar el Zelcor TalkWand Web Adapter.",
     "El Zelcor TalkWand Web Adapter s'ha actualitzat correctament."},
    {1030, kTitle, "Det lykkedes ikke at opgradere Zelcor TalkWand Web Adapter.",
     "Zelcor TalkWand Web Adapter blev opgraderet."},
    {1031, kTitle, "Die Aktualisierung von Zelcor TalkWand Web Adapter ist fehlgeschlagen.",
     "Zelcor TalkWand Web Adapter wurde erfolgreich aktualisiert."},
    {1033, kTitle, "Upgrading Zelcor TalkWand Web Adapter failed.",
     "Zelcor TalkWand Web Adapter has been upgraded successfully."},
    {1034, kTitle, "Error al actualizar Zelcor TalkWand Web Adapter.",
     "Zelcor TalkWand Web Adapter se actualizó correctamente."},
    {1035, kTitle, "Zelcor TalkWand Web Adapterin päivitys epäonnistui.",
     "Zelcor TalkWand Web Adapterin päivitys onnistui."},
    {1036, kTitle, "La mise à niveau de l'adaptateur Zelcor TalkWand Web Adapter a échoué.",
     "L'adaptateur Zelcor TalkWand Web Adapter a été mis à niveau avec succès."},
    {1038, kTitle, "Nem sikerült a Zelcor TalkWand Web Adapter frissítése.",
     "Sikeres volt a Zelcor TalkWand Web Adapter frissítése."},
    {1040, kTitle, "Aggiornamento di Zelcor TalkWand Web Adapter non riuscito.",
     "Zelcor TalkWand Web Adapter è stato aggiornato correttamente."},
    {1043, kTitle, "Upgraden van Zelcor TalkWand Web Adapter is mislukt.",
     "Zelcor TalkWand Web Adapter is geüpgraded."},
    {1044, kTitle, "Oppgradering av Zelcor TalkWand Web Adapter var mislykket.",
     "Zelcor TalkWand Web Adapter har blitt oppgradert."},
    {1046, kTitle, "A atualização do Zelcor TalkWand Web Adapter falhou.",
     "O Zelcor TalkWand Web Adapter recebeu upgrade com sucesso."},
    {1053, kTitle, "Uppgradering av Zelcor TalkWand Web Adapter misslyckades.",
     "Zelcor TalkWand Web Adapter har uppgraderats."},
    {1060, kTitle, "Nadgradnja Zelcor TalkWand Web Adapter ni uspela.",
     "Zelcor TalkWand Web Adapter je bil uspešno nadgrajen."},
    {2057, kTitle, "Upgrading Zelcor TalkWand Web Adapter failed.",
     "Zelcor TalkWand Web Adapter has been upgraded successfully."},
}};

std::u16string LoadUiString(std::uint32_t id, runtime::KeyboardLayout layout) {
  const UiStringLanguage* entry = Find(layout.TextLanguage());
  // With language 1031 and an unknown id 5, the German row is found but has no text; the 1033 row
  // has none either, so the result is an empty string.
  if (entry == nullptr || Text(*entry, id).empty()) {
    entry = Find(kEnglishUnitedStates);
  }
  std::u16string text = runtime::Utf8ToUtf16Replacing(Text(*entry, id));
  // The limit is applied after the conversion because it counts UTF-16 units, not UTF-8 bytes: a
  // text of 300 units would lose its last 45.
  if (text.size() > kMaxUnits) {
    text.resize(kMaxUnits);
  }
  return text;
}

std::u16string LoadUiString(std::uint32_t id) {
  return LoadUiString(id, runtime::KeyboardLayout::FromEnvironment());
}

}  // namespace adapter
