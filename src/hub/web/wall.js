// The wall's page kept current: the hub's event stream (/api/events) sends
// the wall whenever it changes, and the list is brought in line with it
// (new one-liners at the top, removed ones gone); times are shown in the
// reader's own time zone. Every value goes into the page as text, never as
// markup. Without this script the page is the wall as it was served.
(function () {
  'use strict';
  var wall = document.getElementById('wall');
  var live = document.getElementById('live');
  var format = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

  function localise(time) {
    var utc = time.getAttribute('datetime');
    var when = new Date(utc);
    if (isNaN(when.getTime())) return;
    time.textContent = format.format(when);
    time.title = utc;
  }

  // A part of a one-liner from its colour runs: [foreground, background, text].
  function part(className, runs) {
    var span = document.createElement('span');
    span.className = className;
    runs.forEach(function (run) {
      var piece = document.createElement('span');
      piece.className = 'f' + run[0] + (run[1] ? ' b' + run[1] : '');
      piece.textContent = run[2];
      span.appendChild(piece);
    });
    return span;
  }

  function item(oneliner) {
    var li = document.createElement('li');
    li.className = 'oneliner new';
    li.id = 'o' + oneliner.id;
    li.setAttribute('data-id', String(oneliner.id));
    li.appendChild(part('text', oneliner.text));
    li.appendChild(part('alias', oneliner.alias));
    li.appendChild(part('bbs', oneliner.bbs));
    li.appendChild(document.createTextNode(' '));
    var time = document.createElement('time');
    time.setAttribute('datetime', oneliner.posted);
    time.textContent = oneliner.posted;
    localise(time);
    li.appendChild(time);
    return li;
  }

  function show(oneliners) {
    var kept = {};
    Array.prototype.forEach.call(wall.children, function (li) {
      kept[li.getAttribute('data-id')] = li;
    });
    var nodes = oneliners.map(function (oneliner) {
      var id = String(oneliner.id);
      var li = kept[id];
      if (li) {
        delete kept[id];
        return li;
      }
      return item(oneliner);
    });
    Object.keys(kept).forEach(function (id) {
      wall.removeChild(kept[id]);
    });
    nodes.forEach(function (li, i) {
      if (wall.children[i] !== li) wall.insertBefore(li, wall.children[i] || null);
    });
  }

  Array.prototype.forEach.call(document.querySelectorAll('time[datetime]'), localise);
  if (!window.EventSource) return;
  var events = new EventSource('/api/events');
  events.addEventListener('wall', function (event) {
    show(JSON.parse(event.data).oneliners);
  });
  events.addEventListener('open', function () {
    live.hidden = false;
  });
  events.addEventListener('error', function () {
    live.hidden = true;
  });
})();
