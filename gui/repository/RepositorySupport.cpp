// The support files of the pages: our own scripts, style sheets and pictures, jQuery from the
// system.
#include <cstring>
#include <filesystem>

#include "gui/repository/ImageRepository.h"
#include "gui/repository/RepositoryDetail.h"

using namespace repository_detail;

namespace {

// Clicking a run's head opens its body and closes the others. The handler resets all heads before
// it colours the clicked one; in the other order the clicked head would lose its colour again. A
// body must follow its head directly, since next() looks at just the one sibling after it. The
// inactive colours repeat those of .productRunHead and .product in kRepositoryCss and must change
// with them. amount() leaves out 60 pixels, so an 800 pixel window scrolls by 740.
const char* const kRepositoryJs = R"JS($(document).ready(function () {
  var activeText = '#444444', activeProduct = '#000000';
  var inactiveText = '#CCCCCC', inactiveProduct = '#FFFFFF';
  var activeBack = '#FFAA22', inactiveBack = '#616D87';
  function amount() { return (window.innerHeight || document.documentElement.clientHeight) - 60; }
  function position() {
    return window.pageYOffset !== undefined ? window.pageYOffset
                                            : (document.documentElement.scrollTop || document.body.scrollTop);
  }
  function scrollTo(y) { $('html, body').animate({scrollTop: y}, 200); }
  function activate(head, on) {
    $(head).css({color: on ? activeText : inactiveText, backgroundColor: on ? activeBack : inactiveBack});
    $(head).find('.product').css('color', on ? activeProduct : inactiveProduct);
  }
  $('#scrollDown').click(function () { scrollTo(position() + amount()); });
  $('#scrollUp').click(function () { scrollTo(position() - amount()); });
  $('#scrollBegin').click(function () { scrollTo(0); });
  $('#showAll').click(function () { $('.productRunBody').show(); activate('.productRunHead', true); });
  $('#hideAll').click(function () { $('.productRunBody').hide(); activate('.productRunHead', false); });
  $('.productRunHead').click(function () {
    var body = $(this).next('.productRunBody');
    if (body.is(':visible')) {
      body.slideUp('fast');
      activate(this, false);
    } else {
      $('.productRunBody').slideUp('fast');
      activate('.productRunHead', false);
      activate(this, true);
      body.slideDown('fast');
    }
  });
});
)JS";

// Only what the pages use: "#TB_inline?height=&width=&inlineId=&modal=true" and tb_remove().
const char* const kThickboxJs = R"JS(function tb_remove() {
  $('#TB_window').remove();
  $('#TB_overlay').remove();
  return false;
}
function tb_show(href) {
  var query = href.substring(href.indexOf('?') + 1), params = {};
  $.each(query.split('&'), function (i, pair) {
    var kv = pair.split('=');
    params[kv[0]] = kv[1];
  });
  var width = parseInt(params.width, 10) || 630, height = parseInt(params.height, 10) || 440;
  tb_remove();
  $('body').append('<div id="TB_overlay"></div><div id="TB_window"></div>');
  var content = $('#' + params.inlineId).children().clone(true);
  $('#TB_window').css({width: width + 'px', height: height + 'px',
                       marginLeft: -(width / 2) + 'px', marginTop: -(height / 2) + 'px'})
      .append($('<div id="TB_ajaxContent"></div>').append(content));
  if (params.modal !== 'true') $('#TB_overlay').click(tb_remove);
}
$(document).ready(function () {
  $('a.thickbox').click(function () { tb_show(this.getAttribute('href')); this.blur(); return false; });
});
)JS";

// The box's top left corner sits at the middle of the window, and tb_show() pulls it back by half
// its size through negative margins: 630 x 440 gives -315px and -220px. Overflow stays visible so
// that a child hung over the corner, as .closebutton is with -26px, is not cut off.
const char* const kThickboxCss =
        "#TB_overlay { position: fixed; z-index: 100; top: 0; left: 0; width: 100%; height: 100%; "
        "background-color: #000; opacity: 0.75; }\n"
        "#TB_window { position: fixed; z-index: 102; top: 50%; left: 50%; background: #ffffff; "
        "border: 4px solid #525252; text-align: left; }\n"
        "#TB_ajaxContent { position: relative; overflow: visible; height: 100%; }\n";

// The #666666 of #menu is the kMenuGrey that the page arrows are painted on. Those pictures have
// no transparency, so a new menu colour needs new pictures too. #headingFloating is fixed and
// takes no room in the page, while #heading, with the same height and padding, does.
const char* const kRepositoryCss =
        "BODY { margin: 0; background-color: #CCCCCC; font-size: 20pt; }\n"
        "#heading { font-family: Arial; font-size: 22pt; color: #FFBB33; background-color: "
        "#444444; text-align: center; width: 100%; padding: 8px; height: 35px; }\n"
        "#headingFloating { font-family: Arial; font-size: 20pt; color: #FFBB33; "
        "background-color: #444444; text-align: center; width: 100%; padding: 8px; height: 35px; "
        "position: fixed; top: 0; overflow: hidden; }\n"
        ".productRunHead { color: #CCCCCC; background-color: #616D87; width: 100%; font-family: "
        "Arial; border-top: 2px solid #CCCCCC; }\n"
        ".product { color: #FFFFFF; }\n"
        ".productRunBody { color: black; background-color: #AAAAAA; width: 100%; font-family: "
        "Arial; margin: 0; border-left: 30px solid #FFAA22; }\n"
        "TD { padding: 3px 10px; border: 1px solid black; }\n"
        ".tdTitle, .tdTitle2 { background-color: #CCCCCC; font-size: 20pt; }\n"
        ".tdLinks2 { background-color: #AAAAAA; }\n"
        ".thickbox { font-family: Arial; font-size: 20pt; color: black; }\n"
        "#menu { font-family: Arial; font-size: 14pt; background-color: #666666; text-align: "
        "center; position: fixed; top: 70px; }\n"
        ".menubutton { position: fixed; margin: 2px; padding: 2px; width: 30px; top: 3px; }\n"
        "#firstPage { left: 5px; } #prevPage { left: 55px; } #scrollDown { left: 125px; }\n"
        "#scrollUp { left: 175px; } #scrollBegin { left: 225px; } #showAll { left: 275px; }\n"
        "#hideAll { left: 325px; } #nextPage, #lastPage, #showEvents { left: 255px; }\n"
        ".linkimage { border: none; }\n"
        ".closebutton { padding: 5px; font-family: Arial; font-size: 14pt; position: absolute; "
        "top: -26px; left: -26px; text-align: center; z-index: 1000; }\n"
        ".subPageHead { padding: 2px 2px 4px 2px; font-family: Arial; font-size: 14pt; "
        "text-align: center; }\n"
        ".eif { border: none; }\n";

// The relative shift of 40px moves the table down on the screen only; its place in the layout
// stays where it was.
const char* const kTableCss =
        "body { background-color: #FFFFFF; }\n"
        "table { position: relative; top: 40px; width: 100%; font-family: Arial; font-size: 14pt; "
        "color: black; background-color: #BBBBBB; }\n"
        ".tablehead { background-color: #FFAA22; font-weight: bold; }\n"
        "td { padding: 5px; border: 1px solid black; }\n"
        ".NoEntryMessage { position: fixed; font-family: Arial; font-size: 14pt; text-align: "
        "center; width: 100%; height: 100%; top: 150px; }\n";

// Both scripts above call $, so without this file the pages' buttons and boxes do nothing. It must
// be installed on the machine that writes the pages.
const char* const kJquery = "/usr/share/javascript/jquery/jquery.js";

bool WriteText(const std::wstring& path, const char* text) {
    FILE* f = plat::CreateFileAnew(path);
    if (!f) return false;
    size_t n = std::strlen(text);
    bool ok = fwrite(text, 1, n, f) == n;
    // fclose() stands first so that the file is closed after a short write too. Its result counts
    // because buffered bytes may reach the disk only here, which is when a full disk shows.
    return fclose(f) == 0 && ok;
}

}  // namespace

// Returns true only if all the support files were written. The folder must end with a separator,
// since src is appended to it as it stands.
bool ImageRepository::WriteStaticFiles(const std::wstring& folder) {
    const std::wstring src = folder + L"src\\";
    plat::CreateDirectories(src);
    bool ok = WriteText(src + L"repository.js", kRepositoryJs);
    // The call stands left of && so that it runs whatever came before: one failed file costs the
    // result but not the files after it.
    ok = WriteText(src + L"repository.css", kRepositoryCss) && ok;
    std::error_code ec;
    // With the error code the copy reports a failure without throwing. Overwriting must be asked
    // for, or a second call for the same folder would fail on the jquery.js already there.
    std::filesystem::copy_file(kJquery, Native(src + L"jquery.js"),
                               std::filesystem::copy_options::overwrite_existing, ec);
    ok = !ec && ok;
    ok = WriteText(src + L"thickbox.js", kThickboxJs) && ok;
    ok = WriteText(src + L"thickbox.css", kThickboxCss) && ok;
    ok = WriteBoxPictures(src) && ok;
    ok = WriteText(src + L"table.css", kTableCss) && ok;
    ok = WriteText(src + L"fixed.js", "") && ok;
    return WriteButtonPictures(src) && ok;
}
