/*
 * Decides what happens when a window's page dies: reload it, or ask the user to quit or restart.
 * Each window label has a state with the time of its last reload and whether a question is open;
 * it is made at the first crash and erased when the window is destroyed. The answer comes through
 * a callback that shares the state map and does not hold the plugin. The map has no lock, so
 * crashes and answers must both arrive on the main thread.
 */
#include "framework/plugins/page_recovery.h"

#include "framework/app.h"
#include "framework/window.h"
#include "zentil/common/log.h"


namespace zentil::framework::plugins {

// The match is exact, so "de" finds its row but "de-AT" gets English.
PageCrashTexts page_crash_texts(std::string_view locale) {
  struct Entry {
    std::string_view locale;
    PageCrashTexts texts;
  };
  // The four texts follow the member order of PageCrashTexts: title, message, quit, restart.
  // Swapping the last two would put the restart label on the quit button.
  static const Entry kTexts[] = {
      {"zh", {"窗口停止响应", "此窗口的页面在重新加载后再次停止工作。请重启 Zentil 以继续；你的会话和设置都会保留。", "退出", "重启"}},
      {"zht", {"視窗停止回應", "此視窗的頁面在重新載入後再次停止運作。請重新啟動 Zentil 以繼續；你的工作階段和設定都會保留。", "結束", "重新啟動"}},
      {"ja", {"ウィンドウが応答しなくなりました", "このウィンドウのページは再読み込みの直後に再び停止しました。続けるには Zentil を再起動してください。セッションと設定は保持されます。", "終了", "再起動"}},
      {"ko", {"창이 응답하지 않습니다", "이 창의 페이지가 다시 불러온 직후 또 멈췄습니다. 계속하려면 Zentil을 다시 시작하세요. 세션과 설정은 유지됩니다.", "종료", "다시 시작"}},
      {"de", {"Das Fenster reagiert nicht mehr", "Die Seite dieses Fensters ist direkt nach dem Neuladen erneut abgestürzt. Starten Sie Zentil neu, um fortzufahren; Ihre Sitzungen und Einstellungen bleiben erhalten.", "Beenden", "Neu starten"}},
      {"es", {"La ventana dejó de responder", "La página de esta ventana volvió a fallar justo después de recargarse. Reinicia Zentil para continuar; tus sesiones y ajustes se conservan.", "Salir", "Reiniciar"}},
      {"fr", {"La fenêtre ne répond plus", "La page de cette fenêtre s'est de nouveau arrêtée juste après son rechargement. Redémarrez Zentil pour continuer ; vos sessions et réglages sont conservés.", "Quitter", "Redémarrer"}},
      {"da", {"Vinduet svarer ikke længere", "Siden i dette vindue holdt op med at virke igen lige efter genindlæsningen. Genstart Zentil for at fortsætte; dine sessioner og indstillinger bevares.", "Afslut", "Genstart"}},
      {"no", {"Vinduet svarer ikke lenger", "Siden i dette vinduet sluttet å virke igjen rett etter at den ble lastet inn på nytt. Start Zentil på nytt for å fortsette; øktene og innstillingene dine beholdes.", "Avslutt", "Start på nytt"}},
      {"pl", {"Okno przestało odpowiadać", "Strona tego okna ponownie przestała działać tuż po przeładowaniu. Uruchom ponownie Zentil, aby kontynuować; sesje i ustawienia zostaną zachowane.", "Zakończ", "Uruchom ponownie"}},
      {"ru", {"Окно перестало отвечать", "Страница этого окна снова перестала работать сразу после перезагрузки. Перезапустите Zentil, чтобы продолжить; сеансы и настройки сохранятся.", "Выйти", "Перезапустить"}},
      {"ar", {"توقفت النافذة عن الاستجابة", "توقفت صفحة هذه النافذة عن العمل مرة أخرى بعد إعادة تحميلها مباشرة. أعد تشغيل Zentil للمتابعة؛ ستبقى جلساتك وإعداداتك محفوظة.", "خروج", "إعادة التشغيل"}},
      {"br", {"A janela parou de responder", "A página desta janela parou de funcionar de novo logo após ser recarregada. Reinicie o Zentil para continuar; suas sessões e configurações são mantidas.", "Sair", "Reiniciar"}},
      {"th", {"หน้าต่างหยุดตอบสนอง", "หน้าของหน้าต่างนี้หยุดทำงานอีกครั้งทันทีหลังจากโหลดใหม่ โปรดรีสตาร์ท Zentil เพื่อดำเนินการต่อ เซสชันและการตั้งค่าของคุณจะยังคงอยู่", "ออก", "รีสตาร์ท"}},
  };
  for (const auto& entry : kTexts)
    if (entry.locale == locale) return entry.texts;
  // English has no row in the table, so "en" ends here along with the unlisted codes.
  return {"The window stopped responding",
          "The page of this window stopped working again right after it was reloaded. Restart Zentil to "
          "continue; your sessions and settings are kept.",
          "Quit", "Restart"};
}

PageRecoveryPlugin::PageRecoveryPlugin(std::shared_ptr<Dialogs> dialogs, Clock clock, Locale locale)
    : dialogs_(std::move(dialogs)), clock_(std::move(clock)), locale_(std::move(locale)) {}

void PageRecoveryPlugin::on_window_created(AppHandle& app, Window& window) {
  // Copied so that the handler can look the window up again later without keeping a reference to
  // it.
  const std::string label = window.label();
  // The plugin outlives its windows; the handler holds only what it needs.
  window.add_event_handler([this, app, label](const WindowEvent& event) {
    if (event.kind == WindowEventKind::PageCrashed) page_died(app, label);
    // A later window with the same label then starts afresh, without an old reload time or an
    // `asking` mark left set.
    if (event.kind == WindowEventKind::Destroyed) pages_->erase(label);
  });
}

// Handles one crash. With the 60 second limit, a crash at 0 s reloads and one at 40 s asks; had
// the second come at 70 s, it would reload and the time would count from there. A gap of exactly
// 60 s also reloads.
void PageRecoveryPlugin::page_died(const AppHandle& app, const std::string& label) {
  auto window = app.get_window(label);
  if (!window) return;
  PageState& state = (*pages_)[label];
  // Further crashes are ignored while the question is open, so a window has at most one question
  // at a time.
  if (state.asking) return;
  const auto now = clock_();
  const bool again_soon = state.last_reload && now - *state.last_reload < kPageCrashWindow;
  // Without dialogs there is no way to ask, so each crash reloads, however close together they
  // come.
  if (!again_soon || !dialogs_) {
    log::warn("The page of window ", label, " stopped; reloading it");
    state.last_reload = now;
    window->reload();
    return;
  }
  log::warn("The page of window ", label, " stopped again; asking to restart");
  // Set before the dialog is opened because the callback clears it. Set afterwards, it could
  // overwrite an answer that came during the call and block the window's later crashes.
  state.asking = true;
  auto texts = page_crash_texts(locale_ ? locale_(app) : std::string());
  MessageDialogRequest request;
  request.title = std::move(texts.title);
  request.message = std::move(texts.message);
  request.kind = MessageKind::Error;
  // Quit is index 0 and restart is index 1, the values the callback tests.
  request.buttons = {std::move(texts.quit), std::move(texts.restart)};
  request.parent_label = label;
  // not modal: the window's own close must keep working while the question stands
  request.modal = false;
  // Copying the shared pointer keeps the map alive for an answer that arrives after the plugin is
  // gone.
  auto pages = pages_;
  auto clock = clock_;
  dialogs_->message(request, [app, label, pages, clock](std::optional<std::size_t> chosen) {
    // Uses find because the window may have been destroyed meanwhile; operator[] would bring its
    // erased state back.
    if (auto it = pages->find(label); it != pages->end()) it->second.asking = false;
    // An empty optional equals neither 1 nor 0, so a dismissed question reaches the last branch,
    // which acts only if the window still exists.
    if (chosen == 1) {
      app.restart();
    } else if (chosen == 0) {
      app.exit(0);
    } else if (auto window = app.get_window(label)) {
      // Dismissed: one more try, and the next death asks again.
      (*pages)[label].last_reload = clock();
      // Given the time just stored, a crash within 60 seconds asks again, while a later one
      // reloads like a first crash.
      window->reload();
    }
  });
}

}  // namespace zentil::framework::plugins
