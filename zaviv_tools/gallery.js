// zaviv gallery: the index's search, filters and sort (kept in the page's address), and
// a detail page's player. Plain script, no framework; the pages work without it, only
// the controls (hidden until this runs) do not.
"use strict";
(function () {
  function all(selector, root) {
    return Array.prototype.slice.call((root || document).querySelectorAll(selector));
  }
  function typing(target) {
    return /^(INPUT|SELECT|TEXTAREA|BUTTON)$/.test(target.tagName);
  }

  function index(form) {
    var box = document.getElementById("q");
    var sort = document.getElementById("sort");
    var toggles = all("input[type=checkbox]", form);
    var main = document.getElementById("tiles");
    var tiles = all(".tile", main);
    var names = tiles.map(function (t) { return t.querySelector(".n").textContent.toLowerCase(); });
    var acts = all("section.act", main);
    var objects = all("section.obj", main);
    var shown = document.getElementById("shown");

    function state() {
      var p = new URLSearchParams();
      if (box.value.trim()) { p.set("q", box.value.trim()); }
      toggles.forEach(function (t) { if (t.checked) { p.append("f", t.value); } });
      if (sort.value !== "name") { p.set("sort", sort.value); }
      var text = p.toString();
      return (text ? "?" + text : location.pathname.split("/").pop()) + location.hash;
    }
    function restore() {
      var p = new URLSearchParams(location.search);
      box.value = p.get("q") || "";
      var flags = p.getAll("f");
      toggles.forEach(function (t) { t.checked = flags.indexOf(t.value) >= 0; });
      sort.value = p.get("sort") || "name";
      if (!sort.value) { sort.value = "name"; }
    }
    function key(tile, by) {
      return by === "p" ? tile.getAttribute("data-p") : -Number(tile.getAttribute("data-" + by));
    }
    function apply() {
      // Every word of the search somewhere in the path; every flag checked on the tile.
      var words = box.value.toLowerCase().split(/\s+/).filter(Boolean);
      var wanted = toggles.filter(function (t) { return t.checked; }).map(function (t) { return t.value; });
      var count = 0;
      tiles.forEach(function (tile, i) {
        var flags = " " + tile.getAttribute("data-f") + " ";
        var keep = words.every(function (w) { return names[i].indexOf(w) >= 0; }) &&
          wanted.every(function (f) { return flags.indexOf(" " + f + " ") >= 0; });
        tile.hidden = !keep;
        if (keep) { count += 1; }
      });
      acts.concat(objects).forEach(function (s) { s.hidden = !s.querySelector(".tile:not([hidden])"); });
      shown.textContent = count + " of " + tiles.length + " animations shown";
      var by = sort.value;
      main.classList.toggle("flat", by !== "name");
      var order = tiles.map(function (t, i) { return i; });
      if (by !== "name") {
        order.sort(function (a, b) {
          var ka = key(tiles[a], by), kb = key(tiles[b], by);
          return ka < kb ? -1 : ka > kb ? 1 : a - b;
        });
      }
      order.forEach(function (t, rank) { tiles[t].style.order = by === "name" ? "" : String(rank); });
    }
    function changed(push) {
      apply();
      var url = state();
      if (url !== location.search + location.hash) {
        history[push ? "pushState" : "replaceState"](null, "", url);
      }
    }

    box.addEventListener("input", function () { changed(false); });
    sort.addEventListener("change", function () { changed(true); });
    toggles.forEach(function (t) { t.addEventListener("change", function () { changed(true); }); });
    form.addEventListener("submit", function (e) { e.preventDefault(); });
    window.addEventListener("popstate", function () { restore(); apply(); });
    document.addEventListener("keydown", function (e) {
      if (e.key === "/" && !typing(e.target) && !e.ctrlKey && !e.metaKey && !e.altKey) {
        e.preventDefault();
        box.focus();
        box.select();
      }
    });
    var tree = document.getElementById("tree");
    if (tree && window.matchMedia("(min-width: 60rem)").matches) { tree.open = true; }
    form.hidden = false;
    restore();
    if (location.search) { apply(); }
  }

  function player(section) {
    var stage = section.querySelector(".stage");
    var view = section.querySelector(".view");
    var frames = all("img.pf", stage);
    var anchor = stage.querySelector(".anchor");
    var count = Number(section.getAttribute("data-n"));
    var ms = Number(section.getAttribute("data-ms"));
    var play = document.getElementById("play");
    var at = document.getElementById("at");
    var speed = document.getElementById("speed");
    var zoom = document.getElementById("zoom");
    var onion = document.getElementById("onion");
    var colour = document.getElementById("bgc");
    var shown = 0, timer = null;

    function show(i) {
      shown = (i + count) % count;
      var before = (shown + count - 1) % count;
      frames.forEach(function (img) {
        var n = Number(img.getAttribute("data-i"));
        img.classList.toggle("off", n !== shown);
        img.classList.toggle("onion", onion.checked && count > 1 && n === before && n !== shown);
      });
      at.textContent = "frame " + shown + " of " + count;
    }
    function tick() {
      show(shown + 1);
      timer = setTimeout(tick, ms / Number(speed.value));
    }
    function playing(on) {
      clearTimeout(timer);
      timer = on ? setTimeout(tick, ms / Number(speed.value)) : null;
      play.setAttribute("aria-pressed", String(on));
    }
    function step(d) {
      playing(false);
      show(shown + d);
    }
    function scale() {
      var z = Number(zoom.value);
      stage.style.width = Number(section.getAttribute("data-w")) * z + "px";
      stage.style.height = Number(section.getAttribute("data-h")) * z + "px";
      frames.concat([anchor]).forEach(function (e) {
        e.style.left = Number(e.getAttribute("data-x")) * z + "px";
        e.style.top = Number(e.getAttribute("data-y")) * z + "px";
        if (e.tagName === "IMG") {
          e.width = Number(e.getAttribute("data-w")) * z;
          e.height = Number(e.getAttribute("data-h")) * z;
        }
      });
    }
    function background() {
      var chosen = section.querySelector("input[name=bg]:checked").value;
      view.className = "view" + (chosen === "colour" ? "" : " bg-" + chosen);
      view.style.background = chosen === "colour" ? colour.value : "";
    }

    play.addEventListener("click", function () { playing(timer === null); });
    document.getElementById("back").addEventListener("click", function () { step(-1); });
    document.getElementById("fwd").addEventListener("click", function () { step(1); });
    speed.addEventListener("change", function () { if (timer !== null) { playing(true); } });
    zoom.addEventListener("change", scale);
    onion.addEventListener("change", function () { show(shown); });
    all("input[name=bg]", section).forEach(function (r) { r.addEventListener("change", background); });
    colour.addEventListener("input", function () {
      section.querySelector("input[name=bg][value=colour]").checked = true;
      background();
    });
    document.addEventListener("keydown", function (e) {
      if (typing(e.target) && !(e.target === play || e.target.type === "checkbox")) { return; }
      if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
        e.preventDefault();
        step(e.key === "ArrowLeft" ? -1 : 1);
      } else if (e.key === " " && !typing(e.target)) {
        e.preventDefault();
        playing(timer === null);
      }
    });
    section.querySelector(".controls").hidden = false;
    show(0);
    var still = window.matchMedia("(prefers-reduced-motion: reduce)").matches;
    playing(!still);
  }

  var form = document.getElementById("filter");
  if (form) { index(form); }
  var section = document.getElementById("player");
  if (section) { player(section); }
})();
